// Spanish.
import { SITE_NAME } from '../site';
import { counter } from './counts';
import type { Messages } from './en';

/** The Spanish table, built the first time Spanish is the interface language. */
export function es(): Messages {
  const n = counter('es-ES');
  const site = SITE_NAME;
  return {
    locale: 'es',
    time: {
      dateLocale: 'es-ES',
      now: 'ahora',
      inMinutes: (m) => `en ${n(m)} min`,
      inHours: (h) => `en ${n(h)} h`,
      inDays: (d) => (d === 1 ? 'en 1 día' : `en ${n(d)} días`),
      inLater: (interval) => `en ${interval}`,
      seconds: (s) => `${n(s)} s`,
      minutes: (m) => `${n(m)} min`,
      hours: (h, m) => (m === 0 ? `${n(h)} h` : `${n(h)} h ${n(m)} min`),
      days: (d) => (d === 1 ? '1 día' : `${n(d)} días`),
      tomorrowShort: 'Mañana',
    },
    nav: {
      label: 'Biblioteca',
      today: 'Hoy',
      decks: 'Mazos',
      newDeck: 'Nuevo mazo',
      due: (count) => `${n(count)} pendientes`,
      noDecks: 'Todavía no hay mazos.',
      broken: 'Este archivo tiene problemas',
      folderUnavailable: 'Carpeta de la biblioteca no disponible',
      agents: 'Crear con IA',
      settings: 'Ajustes',
    },
    errors: {
      conflict: 'La tarjeta cambió desde que se abrió. Vuelve a abrirla para ver el cambio.',
      'not-found': 'Ese mazo o esa tarjeta ya no existe.',
      invalid: 'Esto no sigue el formato de los mazos. Revisa lo que escribiste y vuelve a intentarlo.',
      'broken-deck':
        'El archivo del mazo tiene errores, así que la app no lo cambiará. Ábrelo desde la barra lateral para verlos.',
      io: 'No se pudo leer o escribir un archivo. Comprueba que la carpeta de la biblioteca existe y que se puede escribir en ella.',
      busy: 'Todavía se está terminando el último cambio. Vuelve a intentarlo en un momento.',
      cancelled: 'Cancelado.',
      offline: `No se pudo conectar con ${site}. Comprueba tu conexión y vuelve a intentarlo.`,
      server: `${site} tuvo un problema. Vuelve a intentarlo en un momento.`,
      'invalid-response': `${site} envió una respuesta que la app no pudo leer. Vuelve a intentarlo en un momento.`,
      unauthorized: 'Inicia sesión para usar mazos compartidos.',
      'rate-limited': 'Fueron demasiadas solicitudes a la vez. Espera un momento y vuelve a intentarlo.',
      'access-removed': 'Ya no tienes acceso a este mazo compartido. Tu copia se queda en este PC.',
      'wrong-account': 'Esto necesita otra cuenta. Inicia sesión con la cuenta con la que se compartió.',
      'permission-denied': 'No tienes permiso para cambiar esto en este mazo.',
      'live-draft': `Esta tarjeta tiene un cambio sin terminar en ${site}, así que el tuyo no se guardó. Vuelve a intentarlo cuando allí esté terminado.`,
      'shared-deck': 'Los mazos compartidos no se pueden cambiar así.',
      'shared-unavailable': `Este mazo compartido no se puede abrir sin una copia confirmada de ${site}.`,
      'unsent-changes':
        'Este PC todavía guarda cambios o borradores de este mazo que no se contaron. No se envió ni se cambió nada.',
      'leaving-deck': 'Este mazo está terminando una salida o una retirada, así que ahora no se puede cambiar.',
      'retirement-conflict':
        'Este mazo cambió justo antes de que terminara el uso compartido, así que no terminó nada. Mira la versión más reciente y vuelve a intentarlo.',
      'review-pending':
        'Todavía se están aplicando cambios del archivo de este mazo, así que ahora no se puede cambiar. Se podrá cuando estén confirmados.',
      'review-unknown': `Aún no se sabe si los cambios del archivo de este mazo llegaron a ${site}, así que ahora no se puede hacer esto con ellos.`,
      'review-storage-full':
        'Este PC ya guarda todas las revisiones aplicadas que puede, así que no se puede aplicar ninguna nueva.',
      'review-expired': 'Esta comparación está desactualizada. Vuelve a comparar el archivo.',
      'review-selection': 'Los cambios elegidos no se pueden aplicar juntos. Elige menos.',
      'invalid-file': 'El archivo no se puede leer como un mazo.',
      'confirmation-required':
        'Puede que esta sea la única copia, así que primero necesita tu confirmación. No se eliminó nada.',
      'language-limit':
        'Un mazo puede tener hasta 16 idiomas y este ya está lleno. Escribe en un idioma que ya tenga o quita uno primero.',
      'custom-name':
        'Este idioma personalizado necesita otro nombre: uno que no esté vacío, que no sea demasiado largo y que no esté ya en este mazo.',
      'update-required':
        'Los idiomas de este mazo necesitan una versión más reciente de Fernwick. Actualízalo y vuelve a intentarlo. No se cambió nada.',
      'credential-storage':
        'El sistema no pudo guardar tu sesión de forma segura en este PC, así que no has iniciado sesión. Tus tarjetas no se ven afectadas.',
      browser: `No se pudo abrir tu navegador. Ve a ${site}/connect en cualquier navegador e introduce el código que se muestra aquí.`,
      expired: 'El código caducó antes de confirmarse. Vuelve a iniciar sesión para obtener uno nuevo.',
      denied: 'El inicio de sesión se canceló en el navegador.',
      'update-signature': `La descarga no superó la comprobación de firma, así que no se instaló nada. Vuelve a intentarlo o descarga Fernwick desde ${site}.`,
      'update-install': `No se pudo iniciar el instalador. Vuelve a intentarlo o descarga Fernwick desde ${site}.`,
      'update-disabled': 'Las actualizaciones están desactivadas en esta versión.',
      unknown: 'Fernwick no pudo confirmar que esto funcionara. Vuelve a intentarlo.',
      internal: 'Fernwick tuvo un error interno. Reinícialo y vuelve a intentarlo.',
    },
    settingsNotSaved: (explanation) => `No se pudieron guardar los ajustes: ${explanation}`,
    inEnglish: 'En inglés',
    untitledDeck: 'Mazo',
    chrome: {
      minimize: 'Minimizar',
      maximize: 'Maximizar',
      restore: 'Restaurar',
      close: 'Cerrar',
      preview: (name) => `${name} (vista previa)`,
      previewOnly: (name) => `${name} · solo vista previa`,
      translation: 'Traducción',
      failed: 'No se pudo abrir la biblioteca',
      chooseFolder: 'Elegir otra carpeta',
    },
    keys: { ctrl: 'Ctrl', space: 'Espacio', enter: 'Intro', esc: 'Esc', alt: 'Alt' },
    common: { cancel: 'Cancelar', save: 'Guardar', done: 'Listo', delete: 'Eliminar', close: 'Cerrar' },
    account: {
      signedOut: 'Sesión cerrada.',
      signedOutHere:
        'Sesión cerrada en este PC. No se pudo confirmar el cierre de la sesión en el servidor; terminará por sí sola en 30 días.',
      signOutFailed: 'No se pudo quitar de este PC el inicio de sesión guardado. Vuelve a intentarlo.',
      discardFailed:
        'No se pudieron quitar de este PC los cambios sin enviar. Se quedarán hasta que vuelvas a iniciar sesión.',
      errors: {
        offline: `No se pudo conectar con ${site}. Comprueba tu conexión a internet y vuelve a intentarlo.`,
        server: 'El servidor de Fernwick no pudo completar la solicitud. Vuelve a intentarlo en un minuto.',
        'invalid-response': 'El servidor envió una respuesta que la app no entendió. Vuelve a intentarlo más tarde.',
        unauthorized: 'Tu sesión en este PC ha terminado. Vuelve a iniciar sesión.',
        'rate-limited': 'Demasiados intentos en poco tiempo. Espera un minuto y vuelve a intentarlo.',
        'credential-storage':
          'El sistema no pudo guardar tu sesión de forma segura en este PC, así que no has iniciado sesión. Tus tarjetas no se ven afectadas.',
        browser: `No se pudo abrir tu navegador. Ve a ${site}/connect en cualquier navegador e introduce el código que se muestra aquí.`,
        expired: 'El código caducó antes de confirmarse. Vuelve a iniciar sesión para obtener uno nuevo.',
        denied: 'El inicio de sesión se canceló en el navegador.',
        cancelled: 'Se canceló el inicio de sesión.',
        busy: 'Todavía se está terminando la última solicitud de la cuenta. Vuelve a intentarlo en unos segundos.',
        unknown: 'No se pudo iniciar sesión. Vuelve a intentarlo.',
      },
    },
    sharedLink: {
      deferred: 'Tu enlace compartido se abrirá cuando termines aquí.',
      readFailed: 'No se pudo leer el enlace desde tu navegador. Cópialo y usa «Abrir enlace compartido».',
      ackFailed: 'El enlace se abrió, pero no se pudo quitar de los enlaces pendientes de la app.',
    },
    transfer: {
      dropWhileEditing: 'Guarda o cierra la tarjeta que estás escribiendo y vuelve a soltar el archivo.',
    },
    updates: {
      title: 'Actualizaciones',
      off: 'Las actualizaciones están desactivadas en esta versión.',
      automatic: 'Busca versiones nuevas por sí sola.',
      upToDate: 'Actualizada.',
      checkedToday: (time) => `Actualizada, comprobado hoy a las ${time}.`,
      checkedOn: (date) => `Actualizada, comprobado el ${date}.`,
      checking: 'Buscando actualizaciones…',
      available: (version) => `La versión ${version} está disponible.`,
      downloading: (version) => `Descargando la versión ${version}`,
      ready: (version) => `La versión ${version} está lista. Reinicia Fernwick para empezar a usarla.`,
      restartingToUpdate: 'Reiniciando para actualizar…',
      updatedTo: (version) => `Actualizada a la ${version}`,
      updatedFrom: (version) => `Actualizada desde la ${version}`,
      checkNow: 'Comprobar ahora',
      seeUpdate: 'Ver actualización',
      chipAvailable: 'Actualización disponible',
      chipDownloading: 'Descargando actualización',
      chipReady: 'Actualización lista',
      ackFailed: 'Fernwick no pudo anotar que ya viste esto, así que se volverá a mostrar.',
      stillBusy: 'Fernwick todavía está guardando o comprobando algo. Vuelve a intentarlo en un momento.',
      editsNotSaved:
        'No se pudieron guardar algunos cambios compartidos. Se canceló el reinicio para protegerlos.',
      label: 'Actualización',
      product: (version) => (version === null ? 'Fernwick' : `Fernwick ${version}`),
      later: 'Más tarde',
      download: 'Descargar',
      downloadSize: (size) => `Descargar · ${size}`,
      of: (received, total) => `${received} de ${total}`,
      goesOn: 'La descarga sigue aunque cierres esto.',
      cancelDownload: 'Cancelar descarga',
      close: 'Cerrar',
      restarting: 'Reiniciando…',
      restartNote:
        'Fernwick se cierra y se vuelve a abrir con la versión nueva. Todas las respuestas que has dado ya están guardadas.',
      restart: 'Reiniciar para actualizar',
      whatsNew: 'Novedades',
      noNotes: 'Esta versión llegó sin notas.',
      megabytes: (amount) => `${amount} MB`,
      done: 'Listo',
      errors: {
        offline: `No se pudo conectar con ${site}. Comprueba tu conexión y vuelve a intentarlo.`,
        server: 'El servidor de actualizaciones no pudo completar la solicitud. Vuelve a intentarlo más tarde.',
        'invalid-response':
          'El servidor de actualizaciones envió una respuesta que la app no entendió. Vuelve a intentarlo más tarde.',
        'update-signature': `La descarga no superó la comprobación de firma, así que no se instaló nada. Vuelve a intentarlo o descarga Fernwick desde ${site}.`,
        io: 'No se pudo guardar la actualización en este PC. Comprueba que haya espacio libre en el disco y vuelve a intentarlo.',
        'update-install': `No se pudo iniciar el instalador. Vuelve a intentarlo o descarga Fernwick desde ${site}.`,
        busy: 'Todavía se está terminando el último paso de la actualización. Vuelve a intentarlo en un momento.',
        'update-disabled': 'Las actualizaciones están desactivadas en esta versión.',
        unknown: 'La actualización no funcionó. Vuelve a intentarlo.',
      },
    },
  };
}
