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
    share: 'Compartir',
    shareTitle: (title) => `Compartir «${title}»`,
    close: 'Cerrar',
    done: 'Listo',
    cancel: 'Cancelar',
    signInTitle: 'Inicia sesión para compartir',
    signInBody:
      'Para compartir hace falta una cuenta, así quienes invites saben que eres tú. Tus mazos y tu historial de estudio se quedan en este PC hasta que compartas un mazo.',
    signIn: 'Iniciar sesión',
    finishInBrowser: 'Termina en tu navegador',
    finishBody: `Comprueba que ${site} muestra este código y luego elige Conectar.`,
    startLabel: 'Empezar a compartir',
    othersSeeYou: 'Los demás te verán como',
    nameLabel: 'Nombre que ven los demás',
    nameHint: 'En las invitaciones y en la lista de personas.',
    factUpload: `Compartir sube este mazo a ${site}.`,
    factUploadSub: (count) =>
      count === 0
        ? 'Aún no tiene tarjetas; las que añadas lo seguirán.'
        : count === 1
          ? 'Su única tarjeta, con sus palabras, notas y ejemplos.'
          : `Sus ${n(count)} tarjetas, con sus palabras, notas y ejemplos.`,
    factPrivate: 'Tu historial de estudio se queda en este PC.',
    factPrivateSub: 'Nadie con quien compartas ve tus respuestas ni tu progreso.',
    factNobody: 'Nadie puede abrirlo hasta que lo invites.',
    factNobodySub: 'Eliges a cada persona y si estudia o edita.',
    start: 'Compartir ahora',
    uploading: 'Subiendo…',
    sharedNow: 'Compartido. Nadie puede abrirlo hasta que lo invites.',
    invitePeople: 'Invitar a personas',
    addByEmail: 'Añade personas por correo',
    invite: 'Invitar',
    canStudy: 'Puede estudiar',
    canEdit: 'Puede editar',
    studyHelp: 'Estudia el mazo y recibe cada actualización.',
    editHelp: 'Edita tarjetas contigo. No puede invitar ni cambiar el acceso.',
    badEmail: (example) => `Escribe una dirección de correo, como ${example}.`,
    alreadyIn: (email) => `${email} ya tiene acceso.`,
    thatsYou: 'Eres tú.',
    invitesOnTheirWay: (count) =>
      count === 1
        ? 'La invitación va en camino. Sirve durante 14 días.'
        : `${n(count)} invitaciones van en camino. Sirven durante 14 días.`,
    removeChip: (email) => `Quitar ${email}`,
    peopleWithAccess: 'Personas con acceso',
    you: '(tú)',
    owner: 'Propietario',
    sending: 'Enviando invitación…',
    invited: 'Invitado',
    invitedTitle: (email) => `Enviada a ${email}. La entrega no está confirmada.`,
    notSent: 'No se pudo enviar la invitación',
    resend: 'Reenviar',
    cancelInvite: 'Cancelar invitación',
    removeAccess: 'Quitar acceso',
    removeConfirm: (name) => `${name} deja de recibir cambios. La copia que ya tiene en su ordenador se queda allí.`,
    roleFor: (name) => `Acceso de ${name}`,
    stopSharing: 'Dejar de compartir',
    stopped: 'Se dejó de compartir. El mazo vuelve a estar solo en este PC.',
    leave: 'Salir del mazo',
    left: 'Saliste del mazo.',
    onlyOwner: (name) => `Solo ${name} puede cambiar quién tiene acceso.`,
    lookAtThem: 'Verlos',
    stopConfirm: `Todos los demás pierden el acceso y se borra la copia compartida en ${site}. Sus copias se quedan en sus ordenadores y dejan de cambiar. La tuya se queda como está.`,
    leaveConfirm: 'Sale de tu biblioteca. Su archivo no se borra: se aparta a una carpeta .retained de tu biblioteca.',
    leaveKeep: 'Dejas de recibir cambios. Tu copia se queda en este PC como mazo propio, con tu progreso.',
    stopping: 'Deteniendo…',
    leaving: 'Saliendo…',
    forget: 'Quitar de la biblioteca',
    forgetConfirm: 'Sale de tu biblioteca. Su archivo no se borra: se aparta a una carpeta .retained de tu biblioteca.',
    removed: 'Ya no está en tu biblioteca.',
    draftsStay: (count, keepCopy) =>
      `${count === 1 ? 'Un borrador tuyo se queda' : `${n(count)} borradores tuyos se quedan`} en este PC. ${count === 1 ? 'Lo' : 'Los'} encontrarás ${keepCopy ? 'en la página de este mazo' : 'en Ajustes, en tu cuenta'}.`,
    unsentSend: (count) =>
      count === 1
        ? '1 cambio de este mazo en este PC aún no se ha enviado. Envíalo primero.'
        : `${n(count)} cambios de este mazo en este PC aún no se han enviado. Envíalos primero.`,
    unsentStill: (count) =>
      count === 1
        ? '1 cambio sigue sin enviarse. Envíalo de nuevo o guárdalo como borrador.'
        : `${n(count)} cambios siguen sin enviarse. Envíalos de nuevo o guárdalos como borradores.`,
    unsentEnded: (count) =>
      count === 1
        ? '1 cambio de este mazo en este PC ya no se puede enviar, porque tu acceso terminó. Guárdalo primero como borrador.'
        : `${n(count)} cambios de este mazo en este PC ya no se pueden enviar, porque tu acceso terminó. Guárdalos primero como borradores.`,
    unsentStudy: (count) =>
      count === 1
        ? '1 cambio de este mazo en este PC no se puede enviar, porque ahora solo puedes estudiar este mazo. Guárdalo primero como borrador.'
        : `${n(count)} cambios de este mazo en este PC no se pueden enviar, porque ahora solo puedes estudiar este mazo. Guárdalos primero como borradores.`,
    unsentHere: (count) =>
      count === 1
        ? '1 cambio de este mazo en este PC no se puede enviar desde aquí ahora mismo. Guárdalo primero como borrador.'
        : `${n(count)} cambios de este mazo en este PC no se pueden enviar desde aquí ahora mismo. Guárdalos primero como borradores.`,
    sendNow: 'Enviar ahora',
    sendAgain: 'Enviar de nuevo',
    sendingHeld: 'Enviando lo que este PC guarda para este mazo…',
    keepAsDrafts: 'Guardar como borradores',
    keepingHeld: 'Guardando como borradores…',
    commandsLead: (count) =>
      count === 1
        ? 'Este cambio no se puede guardar como borrador, porque no tiene texto. Déjalo ir para seguir, o cancela para conservarlo.'
        : `Estos ${n(count)} cambios no se pueden guardar como borradores, porque no tienen texto. Déjalos ir para seguir, o cancela para conservarlos.`,
    letThemGo: (count) => (count === 1 ? 'Dejarlo ir' : 'Dejarlos ir'),
    copyAsText: 'Copiar como texto',
    copied: 'Copiado',
    cmdAddRow: 'Una fila añadida',
    cmdRemoveRow: 'Una fila quitada',
    cmdRestoreRow: 'Una fila quitada restaurada',
    cmdMoveRow: 'Una fila movida',
    cmdField: (field) => `Un campo añadido: ${field}`,
    cmdChoice: (field, value) => `${field} cambiado a «${value}»`,
    cmdPurge: 'Una fila quitada borrada para siempre',
    cmdReset: 'La tarjeta empezó de nuevo desde cero',
    keptFiles: (count) =>
      count === 1
        ? 'Se guardó una copia de su archivo en tu biblioteca:'
        : `Se guardaron ${n(count)} copias de su archivo en tu biblioteca:`,
    show: 'Mostrar',
    heldConfirming: (action) =>
      action === 'stop'
        ? `Dejando de compartir. Termina en cuanto Fernwick llegue a ${site}.`
        : `Saliendo de este mazo. Termina en cuanto Fernwick llegue a ${site}.`,
    heldRetaining: (action) => (action === 'stop' ? 'Dejando de compartir…' : 'Saliendo de este mazo…'),
    heldOpenElsewhere: (action) =>
      action === 'stop'
        ? 'El archivo de este mazo está abierto en otro programa, así que dejar de compartir termina cuando ese programa lo suelte.'
        : 'El archivo de este mazo está abierto en otro programa, así que la salida termina cuando ese programa lo suelte.',
    heldPathOccupied: 'Se acaba de guardar otro archivo en la ruta de este mazo. Se conserva y Fernwick lo vuelve a intentar.',
    heldIdentity: (action) =>
      action === 'stop'
        ? 'Fernwick no puede confirmar esta carpeta de biblioteca, así que no puede terminar de dejar de compartir. El mazo se queda como está y aún puedes estudiarlo.'
        : 'Fernwick no puede confirmar esta carpeta de biblioteca, así que no puede terminar de salir de este mazo. El mazo se queda como está y aún puedes estudiarlo.',
    heldUnsent: (action) =>
      action === 'stop'
        ? 'Dejar de compartir espera a este PC: guarda cambios o borradores de este mazo que no se contaron cuando elegiste. Míralos para terminar.'
        : 'Salir de este mazo espera a este PC: guarda cambios o borradores de este mazo que no se contaron cuando elegiste. Míralos para terminar.',
    sharedWithYou: 'Compartidos contigo',
    invitedYou: (role) => (role === 'edit' ? ' te invitó a editar' : ' te invitó a estudiar'),
    roleLine: (role, inviter) =>
      role === 'edit'
        ? `Podrás editarlo con ${inviter}. Tu historial de estudio se queda en este PC.`
        : 'Podrás estudiarlo. Los cambios te llegan solos.',
    join: 'Unirse al mazo',
    joining: 'Uniéndose…',
    notNow: 'Ahora no',
    decline: 'Rechazar invitación',
    joined: (title) => `«${title}» está en tu biblioteca.`,
    declined: 'Invitación rechazada',
    joinNote: 'Al unirte, el mazo se añade a tu biblioteca. Hasta entonces no se escribe nada en tu carpeta de biblioteca.',
    retiredLater: (title, keptFile) =>
      `«${title}» ya no está compartido en este PC.${keptFile ? ' Se guardó una copia de su archivo en tu biblioteca.' : ''}`,
    unavailableStatus: 'No disponible',
    waitingHint: 'un mazo compartido sin copia confirmada',
    newInvite: 'Invitación nueva',
    keptDrafts: 'Borradores guardados en este PC',
    keptDraftsLead: `Texto que escribiste mientras este mazo estaba compartido y que nunca llegó a ${site}.`,
    keptOn: (text) => `En «${text}»`,
    copy: 'Copiar',
    sharedByYou: (people) =>
      people <= 1 ? 'Compartido por ti · por ahora solo tú' : `Compartido por ti · ${n(people)} personas tienen acceso`,
    sharedBy: (name) => `Compartido por ${name}`,
    youCanStudy: 'Puedes estudiar',
    youCanEdit: 'Puedes editar',
    saved: 'Guardado',
    saving: 'Guardando…',
    offline: 'Guardado en este PC · esperando para sincronizar',
    reconnecting: 'Reconectando…',
    signedOut: 'Inicia sesión para sincronizar',
    syncError: 'Sin sincronizar',
    studyOnly: 'Puedes estudiar este mazo, pero no editarlo.',
    unavailableLabel: 'Mazo compartido',
    unavailableTitle: 'Esperando una copia confirmada',
    unavailableEndedTitle: 'El acceso terminó',
    unavailableBody: `Fernwick abre este mazo para estudiar en cuanto tenga una copia confirmada de ${site}. Su archivo en tu biblioteca se deja como está.`,
    unavailableOffline: `Fernwick no puede llegar a ${site} ahora mismo, así que aún no tiene una copia confirmada de este mazo. Su archivo en tu biblioteca se deja como está.`,
    unavailableSignIn: `Inicia sesión con la cuenta con la que se compartió, para que Fernwick obtenga una copia confirmada de ${site}. Su archivo en tu biblioteca se deja como está.`,
    unavailableEnded:
      'Tu acceso a este mazo compartido terminó, así que Fernwick no puede obtener una copia confirmada. Su archivo en tu biblioteca se deja como está.',
    keptLeftTitle: 'Borradores de mazos que dejaste',
    keptLeftLead: `Texto que escribiste en mazos compartidos que dejaste y que nunca llegó a ${site}. Se queda en este PC hasta que lo dejes ir.`,
    keptFrom: (title) => (title === null ? 'De un mazo que dejaste' : `De «${title}»`),
    liveOpening: 'Abriendo…',
    liveKept: 'Guardado de antes',
    liveKeptConflict: 'Otra persona escribió aquí primero. Lo tuyo:',
    livePutBack: 'Devolver',
    liveLetGo: 'Dejar ir',
    livePeople: 'También editan',
    liveYouElsewhere: 'Tú, en otro dispositivo',
    liveSaved: 'Guardado',
    liveSaving: 'Guardando…',
    liveCatchingUp: 'Poniéndose al día con la última versión…',
    liveBusy: 'El servidor está ocupado. Reintentando.',
    liveElsewhere: 'Esta tarjeta sigue abierta para ti en otro lugar. Editar aquí espera hasta que termine.',
    liveLanguageLimit: 'Un mazo puede tener hasta 16 idiomas de respuesta.',
    liveDeckFull: 'El mazo llegó a su tamaño máximo.',
    liveChangeRefused: 'Ese cambio no se pudo hacer.',
    liveChangeAgain: 'Eso no se completó. Inténtalo de nuevo.',
    liveListLimit: 'Esta tarjeta tiene todos los ejemplos que puede tener.',
    appLiveOffline: 'Sin conexión. Podrás editar de nuevo cuando vuelvas; lo que escribiste se guarda en este PC.',
    appLiveOtherAccount: 'Ahora hay otra cuenta conectada. Cierra esta tarjeta.',
    appLiveDevices: 'Demasiados dispositivos editan como tú. Cierra esta tarjeta en uno de ellos y vuelve a abrirla aquí.',
    appLiveUpdate: 'Esta tarjeta necesita un Fernwick más reciente para editarse. Lo que escribiste se guarda en este PC.',
    appLiveUnavailable: 'Esta tarjeta no se puede editar aquí ahora mismo. Ciérrala y vuelve a abrirla.',
    appLiveDraftsFull: 'Demasiado texto guardado en este PC. Devuelve o deja ir parte de él abajo.',
    appLiveStorage: 'Este PC no pudo guardar tu cambio. Copia lo que escribiste y luego cierra la tarjeta.',
    webSignInAgain: 'Vuelve a iniciar sesión para seguir. Aquí no se perdió nada.',
    webNoLongerEdit: 'Ahora solo puedes estudiar este mazo, así que este cambio no se puede guardar. Cópialo si lo necesitas.',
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
