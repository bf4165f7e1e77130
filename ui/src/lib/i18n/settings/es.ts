// Spanish texts of the settings page and its account panel.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { SettingsMessages } from './en';

export function settings_es(): SettingsMessages {
  const n = counter('es-ES');
  const site = SITE_NAME;
  return {
    title: 'Ajustes',
    opensInBrowser: 'Se abre en tu navegador',
    languages: {
      title: 'Idiomas',
      interface: 'Idioma de la interfaz',
      interfaceHint: 'Menús y mensajes. Las tarjetas siguen en los idiomas en que están escritas.',
      askForAnother: 'Pedir otro idioma',
      sameAsSystem: (name) => `Igual que el sistema (${name})`,
      answers: 'Idiomas de respuesta predeterminados',
      answersHint: 'Para mazos nuevos. Los mazos existentes no cambian.',
      yourLanguages: 'Tus idiomas',
      remove: 'Quitar',
      learning: 'Idioma que aprender predeterminado',
      learningHint: 'Solo para mazos de idiomas nuevos.',
      none: 'Ninguno',
    },
    studying: {
      title: 'Estudio',
      newPerDay: 'Tarjetas nuevas al día',
      newPerDayHint: 'En todos los mazos. Los repasos de tarjetas que ya conoces nunca se limitan.',
      fewer: 'Menos',
      more: 'Más',
      retention: 'Recuerdo objetivo',
      retentionHint: 'Qué tan seguro quieres estar cuando vuelve una tarjeta. Más alto significa más repasos.',
      memory: 'Modelo de memoria',
      fitted: (answers, date) =>
        `Ajustado a ${n(answers)} de tus respuestas el ${date}, y se vuelve a ajustar mientras estudias.`,
      standardHint: 'Parte del estudiante medio y se ajusta a tus respuestas mientras estudias.',
      personal: 'Personal',
      standard: 'Estándar',
      dayStarts: 'Un día nuevo empieza a las',
      dayStartsHint: 'Estudiar después de medianoche aún cuenta para el día anterior.',
      dayStartsLabel: 'El día empieza a las',
    },
    cards: {
      title: 'Tarjetas',
      greeting: 'Saludo',
      greetingHint: 'Saludar en Hoy en el idioma de la mayoría de tus mazos, cuando hay un saludo para él.',
      romanization: 'Romanización',
      romanizationHint: 'Mostrar la lectura en letras latinas en el reverso de una tarjeta.',
      readAloud: 'Leer en voz alta',
      readAloudHint: 'Decir el anverso de una tarjeta en su idioma al darle la vuelta.',
      needsVoice: (language) => `Necesita una voz de ${language} en los ajustes de voz del sistema.`,
    },
    display: {
      title: 'Pantalla',
      reduceMotion: 'Reducir el movimiento',
      reduceMotionHint:
        'El cielo y la luz de las tarjetas se quedan quietos, y tarjetas y páginas cambian al instante. Solo en este dispositivo.',
      systemReduced: 'El sistema tiene los efectos de animación desactivados, así que el movimiento sigue reducido.',
      notKept: 'Este dispositivo no guardó la elección. Dura hasta que se cierre Fernwick.',
    },
    library: {
      title: 'Biblioteca',
      folder: 'Carpeta',
      cantOpen: (problem) => `No se puede abrir: ${problem}`,
      open: 'Abrir',
      change: 'Cambiar…',
    },
    keyboard: {
      title: 'Teclado',
      turn: 'Dar la vuelta a la tarjeta',
      undo: 'Deshacer la última respuesta',
      translation: 'Cambiar la traducción',
      listen: 'Escuchar',
      edit: 'Editar la tarjeta',
      end: 'Terminar la sesión',
      newCard: 'Tarjeta nueva',
      nextLanguage: 'Siguiente idioma, al escribir una tarjeta',
      search: 'Buscar en un mazo',
    },
    legal: {
      title: 'Legal',
      privacy: 'Privacidad',
      terms: 'Términos',
      notice: 'Aviso legal',
    },
    account: {
      title: 'Cuenta',
      copied: 'Copiado',
      opening: 'Abriendo tu navegador…',
      finish: 'Termina en tu navegador',
      checkCode: `Comprueba que ${site} muestra este código en tu navegador y elige Conectar.`,
      copy: 'Copiar',
      copyFailed: 'No se pudo copiar el código. Escríbelo tú.',
      codeWorksFor: (time) => `El código vale durante ${time}`,
      openInBrowser: 'Abrir en el navegador',
      cancel: 'Cancelar',
      browserFine: `¿No se abrió el navegador? Ve a ${site}/connect e introduce el código.`,
      checking: 'Comprobando tu cuenta…',
      signedIn: 'Sesión iniciada',
      manage: 'Gestionar en línea',
      signOut: 'Cerrar sesión',
      offline: `${site} no lo ha confirmado ahora mismo. Es la última cuenta con la que se inició sesión en este PC; el estudio funciona como siempre.`,
      checkAgain: 'Volver a comprobar',
      notSignedIn: 'Sin sesión iniciada',
      optional: 'Opcional. Tu historial de estudio se queda en este PC en cualquier caso, y tus tarjetas también, salvo que compartas un mazo.',
      signIn: 'Iniciar sesión',
      signInFine: `Tu navegador abre ${site}, donde inicias sesión con Google o un código por correo.`,
      unsentUnknown: 'No se pudo comprobar si hay cambios en tarjetas compartidas esperando a enviarse.',
      keptEitherWay: 'Al cerrar sesión se quedan en este PC en cualquier caso.',
      unsent: (count) =>
        count === 1
          ? `1 cambio en una tarjeta compartida aún no ha llegado a ${site}.`
          : `${n(count)} cambios en tarjetas compartidas aún no han llegado a ${site}.`,
      unsentStay: 'Si cierras sesión, se quedan en este PC hasta que vuelvas a iniciar sesión con esta cuenta.',
      reviewsUnknown: 'No se pudo comprobar si aún se están aplicando cambios de archivos de mazo.',
      reviewsPending: 'Aún se están aplicando cambios de archivos de mazo.',
      reviewsStopped: `Se detuvieron cambios de archivos de mazo antes de que ${site} los confirmara, así que no se sabe si se aplicaron.`,
      reviewsBoth: `Aún se están aplicando cambios de archivos de mazo, y otros se detuvieron antes de que ${site} los confirmara.`,
      reviewsKept:
        'Al cerrar sesión se quedan en este PC, con las copias de sus archivos. Están en Cambios aplicados desde archivos, en Ajustes, cuando vuelvas a iniciar sesión con esta cuenta.',
      stay: 'Seguir con la sesión',
      discardThem: 'Descartarlos y cerrar sesión',
      discardUnsent: 'Descartar los cambios de tarjetas no enviados y cerrar sesión',
    },
  };
}
