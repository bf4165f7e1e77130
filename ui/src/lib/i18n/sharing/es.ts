// Spanish texts of the sharing screens.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { SharingMessages } from './en';

export function sharing_es(): SharingMessages {
  const n = counter('es-ES');
  const site = SITE_NAME;
  return {
    cards: (count) => (count === 1 ? '1 tarjeta' : `${n(count)} tarjetas`),
    fileDiffers: 'El archivo de este mazo se cambió fuera de Fernwick, así que se deja como está y no se actualiza.',
    fileOpenElsewhere: 'Otro programa está usando el archivo de este mazo. Se actualizará cuando ese programa lo suelte.',
    fileIdentity: 'Fernwick no puede confirmar esta carpeta de biblioteca, así que no actualiza el archivo de este mazo.',
    fileCleanup: 'Aún no se pudo quitar una copia anterior del archivo de este mazo, así que el archivo no se actualiza.',
    fileCleanupHere: (kept) =>
      `Hay una copia anterior del archivo de este mazo en ${kept}. El archivo no se actualiza mientras esa copia esté ahí.`,
    fileError: (detail) => `No se pudo actualizar el archivo de este mazo: ${detail}`,
    fileUnaffected: 'Estudiar y editar en Fernwick no se ven afectados.',
    fileSync: {
      section: 'En este PC',
      title: 'Compartir los cambios de este archivo',
      explain:
        'Mientras Fernwick está abierto, las tarjetas nuevas y cambiadas de este archivo pueden compartirse automáticamente. Las tarjetas eliminadas y las que cambió otra persona esperan tu revisión.',
      scope: 'Solo para este PC y esta cuenta.',
      where: (file) => `En tu carpeta de biblioteca: ${file}`,
      status: {
        watching: 'Vigilando los cambios del archivo',
        checking: 'Comprobando el archivo…',
        sharing: 'Compartiendo cambios…',
        review: 'Algunos cambios esperan tu revisión',
        paused: 'En pausa por ahora. No se pierde nada del archivo.',
      },
      pausedSignIn: 'En pausa hasta que inicies sesión con la cuenta que se unió a este mazo.',
      pausedRole: 'En pausa: ahora solo puedes estudiar este mazo.',
      pausedServer: `En pausa: ${site} no puede aceptar cambios desde archivos ahora mismo.`,
      shared: (count) => (count === 1 ? '1 cambio compartido' : `${n(count)} cambios compartidos`),
      seeChanges: 'Ver cambios',
      changed: 'Esto se cambió en este PC mientras tanto. Se muestra tal como está ahora.',
      signInToChange: 'Inicia sesión con la cuenta que se unió a este mazo para cambiar esto.',
    },
  };
}
