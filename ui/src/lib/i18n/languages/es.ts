// Spanish texts of the language controls and of the language defaults' status.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { LanguageMessages } from './en';

export function languages_es(): LanguageMessages {
  const n = counter('es-ES');
  const site = SITE_NAME;
  return {
    search: 'Buscar idiomas',
    nameIt: 'Nombra el idioma',
    inDeck: 'En este mazo',
    yours: 'Tus idiomas',
    chosen: 'Elegidos',
    suggested: 'Sugeridos',
    all: 'Todos los idiomas',
    added: 'Añadido',
    custom: 'Personalizado',
    unnamed: 'Idioma sin nombre',
    from: (deck) => `de ${deck}`,
    count: (count) => (count === 1 ? '1 idioma' : `${n(count)} idiomas`),
    none: (text) => `Ningún idioma se llama «${text}».`,
    noneHint: (text) => `Ningún idioma se llama «${text}». Para añadirlo como propio, usa el botón bajo la lista.`,
    addCustom: 'Añadir un idioma personalizado…',
    addNamed: (text) => `Añadir «${text}» como idioma personalizado`,
    add: 'Añadir un idioma',
    first: 'Poner primero',
    remove: 'Quitar',
    removeFromNew: 'Quitar de las tarjetas nuevas',
    kept: 'Las traducciones existentes se conservan.',
    keepOne: 'Conserva al menos un idioma.',
    full: 'Hasta 16 idiomas.',
    inDeckCards: 'Ya en las tarjetas de este mazo',
    options: (name) => `${name}, opciones`,
    sync: {
      synced: `Guardado en tu perfil, para la app y ${site}`,
      saving: 'Guardando en tu perfil…',
      unsentOffline: `Aún no se guardó en tu perfil: no se puede conectar con ${site}. Se conserva en este PC.`,
      unsentUnknown: 'Tu perfil aún no lo ha confirmado. Se conserva en este PC y se vuelve a enviar.',
      failed: 'Tu perfil no aceptó este cambio. Estos son sus valores.',
      unchecked: 'No se pudo comprobar tu perfil. Los mazos nuevos usan los valores de este PC.',
      unkeptWrite: 'Este PC no pudo conservar el cambio, así que no se envió a tu perfil.',
      unkeptRead: 'Este PC no pudo leer lo que guardaba para tu perfil, así que no se envía nada desde aquí.',
      differs: 'Tu perfil y este PC tienen valores distintos para los mazos nuevos.',
      conflict: 'Tus valores se cambiaron en otro dispositivo.',
      conflictUnread: `Tus valores se cambiaron en otro dispositivo. Aparecerán aquí cuando se pueda conectar con ${site}.`,
      sendAgain: 'Enviar de nuevo',
      checkAgain: 'Comprobar de nuevo',
      tryAgain: 'Intentar de nuevo',
      replaceKept: 'Reemplazar lo guardado',
      useProfile: 'Usar los valores del perfil',
      saveDevice: 'Guardar los de este PC en el perfil',
      useThose: 'Usar esos',
      keepMine: 'Conservar los míos',
    },
  };
}
