// Spanish texts of a shared deck's deleted cards.
import { counter } from '../counts';
import type { TrashMessages } from './en';

export function trash_es(): TrashMessages {
  const n = counter('es-ES');
  return {
    title: 'Tarjetas eliminadas',
    lead: 'Restaura una tarjeta para todos en este mazo. Las tarjetas eliminadas se conservan 30 días.',
    full: 'El almacenamiento de recuperación está lleno. Restaura o elimina definitivamente tarjetas antes de eliminar más.',
    empty: 'No hay tarjetas eliminadas que recuperar.',
    availableUntil: 'Disponible hasta',
    previousPage: 'Página anterior',
    nextPage: 'Página siguiente',
    page: (page) => `Página ${n(page)}`,
    reviewAll: 'Revisar la eliminación definitiva',
    backToCards: '← Volver a las tarjetas',
    deleted: 'Eliminada',
    deletedUnknown: 'Fecha de eliminación no disponible',
    deletedBy: 'Eliminada por',
    draft: 'Esta es la última vista previa válida. Al restaurar también se recuperan los cambios sin terminar.',
    answerLanguage: 'Idioma de respuesta',
    cardPreview: 'Vista previa de la tarjeta',
    deletePermanently: 'Eliminar definitivamente',
    tryAgain: 'Reintentar',
    restore: 'Restaurar tarjeta',
    refresh: 'Actualizar lista',
    close: 'Cerrar',
    review: {
      title: '¿Eliminar definitivamente estas tarjetas?',
      lead: 'Esto elimina las copias recuperables y los cambios sin terminar. No se puede deshacer. Las copias guardadas en otro lugar no se ven afectadas.',
      selected: 'Tarjetas seleccionadas',
      onlyThese:
        'Solo se eliminarán las tarjetas de esta selección. No se incluyen las tarjetas eliminadas después de abrir esta revisión.',
      newest: 'Esta selección contiene las 10.000 tarjetas más recientes, no toda la colección.',
      keep: 'Conservar tarjetas',
    },
    status: {
      loading: 'Cargando…',
      'signed-out': 'Vuelve a iniciar sesión para recuperar tarjetas.',
      unsent: 'No se recibió confirmación. «Reintentar» envía exactamente la misma solicitud.',
      unknown: 'No se pudieron cargar estas tarjetas. Inténtalo de nuevo.',
      conflict: 'Una o más tarjetas cambiaron o caducaron. Actualiza la lista y revisa de nuevo.',
      denied: 'Ya no tienes permiso para recuperar tarjetas en este mazo.',
      gone: 'Este mazo o esta cuenta cambió. Ciérralo y vuelve a abrirlo.',
      wait: 'Espera un momento y vuelve a intentarlo.',
      invalid: 'La solicitud no fue aceptada. Actualiza la lista y revisa de nuevo.',
      failed: 'No se pudieron cargar estas tarjetas. Inténtalo de nuevo.',
    },
    results: {
      restored: 'Tarjeta restaurada.',
      refreshing: 'Tarjeta restaurada. La copia de este PC se está poniendo al día.',
      'changed-again': 'Restauración confirmada. Esta tarjeta se ha vuelto a eliminar desde entonces.',
      purged: 'Copias recuperables seleccionadas eliminadas.',
    },
    closing: {
      title: 'Cerrar',
      text: 'Esta solicitud aún puede aplicarse. Cerrar no la cancela y, después de cerrar, no podrás reintentarla desde este cuadro.',
      keep: 'Mantener abierto',
      anyway: 'Cerrar de todos modos',
    },
  };
}
