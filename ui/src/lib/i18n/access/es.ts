// Spanish texts of access requests.
import type { AccessMessages } from './en';

export function access_es(): AccessMessages {
  return {
    problems: {
      unknown: 'No se pudo cargar el estado del acceso. Inténtalo de nuevo.',
      unconfirmed: 'No se recibió confirmación. «Reintentar» envía exactamente la misma solicitud.',
      gone: 'Este enlace o esta cuenta ya no está disponible aquí. Vuelve a abrir la página.',
      changed: 'Esta solicitud cambió. Actualiza para ver su estado actual.',
      capacity: 'Se alcanzó un límite de miembros de mazos compartidos. Libera una plaza antes de aprobar.',
      signedOut: 'Vuelve a iniciar sesión para gestionar el acceso.',
      denied: 'Ya no tienes permiso para gestionar el acceso aquí.',
      limit: 'Las solicitudes están limitadas. Espera antes de volver a intentarlo.',
      invalid: 'Revisa tu nombre y vuelve a intentarlo.',
    },
    titles: {
      member: 'Tienes acceso',
      pending: 'Solicitud enviada',
      declined: 'Solicitud rechazada',
      withdrawn: 'Solicitud retirada',
      expired: 'Solicitud caducada',
      'access-ended': 'El acceso terminó',
      none: 'Pedir acceso',
    },
    leadMember: 'Este mazo compartido está en tu biblioteca.',
    leadPending: 'El propietario ya puede revisar tu solicitud. No hace falta enviarla otra vez.',
    leadRestricted:
      'Este mazo está restringido. Su contenido sigue siendo privado hasta que el propietario apruebe tu solicitud.',
    openDeck: 'Abrir mazo',
    expires: 'La solicitud caduca',
    withdraw: 'Retirar solicitud',
    displayName: 'Tu nombre visible',
    signedInEmail: 'Correo de la sesión',
    disclosure:
      'El propietario verá este nombre y este correo. Si lo aprueba, el mazo compartido se añadirá a la biblioteca de tu cuenta.',
    requestAfter: 'Podrás volver a pedirlo después del',
    requestAccess: 'Pedir acceso',
    requestAgain: 'Volver a pedir',
    changeConfirmed: 'Cambio confirmado.',
    loading: 'Cargando…',
    tryAgain: 'Reintentar',
    checkStatus: 'Comprobar estado',
    switchAccount: 'Cambiar de cuenta',
    reviewRequest: 'Revisar solicitud',
    reviewRequestOf: (name) => `Revisar solicitud: ${name}`,
    accessRequests: 'Solicitudes de acceso',
    decisionConfirmed: 'Decisión confirmada.',
    disclosed:
      'Esta persona eligió compartir contigo su nombre y su correo. Al aprobar, este mazo se añade a su biblioteca.',
    accessToGive: 'Acceso que das',
    approve: 'Aprobar acceso',
    decline: 'Rechazar solicitud',
    back: 'Volver a las solicitudes',
    empty: 'No hay solicitudes pendientes de revisión.',
    copyLink: 'Copiar enlace restringido',
    linkHelp: 'Este enlace no da acceso. Las personas inician sesión y te piden unirse.',
    linkCopied: 'Enlace copiado',
    copyBelow: 'Copia el enlace de abajo.',
  };
}
