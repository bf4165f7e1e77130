// Spanish texts of file reviews.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { ReviewMessages } from './en';

export function review_es(): ReviewMessages {
  const n = counter('es-ES');
  const site = SITE_NAME;
  const changes = (count: number) => (count === 1 ? '1 cambio' : `${n(count)} cambios`);
  const nothing = 'No se aplicó nada.';
  const stale = 'Esta comparación está desactualizada. Vuelve a comparar.';
  return {
    reviewFile: 'Revisar los cambios',
    reviewEarlier: 'Revisar esa copia',
    title: (title) => `Cambios en el archivo · ${title}`,
    close: 'Cerrar',
    comparing: `Comparando el archivo con ${site}…`,
    summary: (count) => (count === 0 ? 'Nada que aplicar' : `${changes(count)} en el archivo`),
    chosen: (count) => (count === 1 ? '1 elegido' : `${n(count)} elegidos`),
    noBase: 'No hay una versión anterior de este archivo para comparar, así que no se elige nada por ti. Elige qué aplicar.',
    apart: (parts) => `El archivo también cambia ${parts}. Eso no se aplica desde aquí.`,
    partMetadata: 'el nombre, el idioma o la descripción del mazo',
    partFormat: 'su formato',
    partOrder: 'el orden de sus tarjetas',
    partDirection: 'en qué sentido se estudia, que elige cada persona',
    change: { add: 'Nueva', edit: 'Cambiada', remove: 'Eliminada' },
    noFront: 'Una tarjeta sin anverso',
    conflict: `También cambiada en ${site}`,
    conflictAdded: `Se añadió una tarjeta con este ID en ${site}`,
    unknownBase: 'No hay versión anterior para comparar',
    alreadyThere: 'Ya está en el mazo compartido',
    alreadyRemoved: 'Ya eliminada',
    blocked: {
      deleted: `Eliminada en ${site}`,
      'live-draft': `Se está editando en ${site}`,
      format: 'Necesita un formato de mazo más reciente',
      language: 'Escrita para otro idioma de anverso',
      'card-size': 'Demasiado grande para compartir',
    },
    choose: (front) => `Aplicar «${front}»`,
    chooseAll: 'Elegir todo',
    chooseNone: 'No elegir nada',
    more: 'Mostrar más',
    pick: 'Elige un cambio para verlo.',
    before: 'Antes',
    inFile: 'En el archivo',
    onServer: `En ${site}`,
    absent: 'No está',
    same: 'Igual que en el archivo',
    fieldWords: 'Palabras',
    fieldPattern: 'Patrón',
    fieldLiteral: 'Literalmente',
    fieldTags: 'Etiquetas',
    fieldReverse: 'Sentido',
    reverseOn: 'Respuesta en el anverso',
    reverseOff: 'Anverso primero',
    apply: (count) => `Aplicar ${changes(count)}`,
    chooseSome: 'Elige qué aplicar',
    readOnly: 'Puedes estudiar este mazo, así que los cambios de su archivo no se pueden aplicar.',
    ready: 'Preparando…',
    sending: (count) => `Aplicando ${changes(count)}…`,
    waiting: `Esperando a que ${site} confirme. Fernwick sigue intentándolo.`,
    tryNow: 'Reintentar ahora',
    refreshing: 'Aplicado. Actualizando la copia de este PC…',
    complete: (count) =>
      count === 1
        ? 'Aplicado. El cambio está en el mazo compartido.'
        : count === 2
          ? 'Aplicado. Los dos cambios están en el mazo compartido.'
          : `Aplicado. Los ${n(count)} cambios están en el mazo compartido.`,
    compareAgain: 'Comparar de nuevo',
    nothingSent: 'No se envió nada.',
    openSettings: 'Abrir Ajustes',
    ok: 'Aceptar',
    cancel: 'Cancelar',
    stop: 'Dejar de intentarlo…',
    stopConfirm: `Fernwick deja de enviar estos cambios. Una solicitud ya enviada aún puede llegar a ${site} y aplicarlos.`,
    keepTrying: 'Seguir intentándolo',
    stopNow: 'Dejar de intentarlo',
    unconfirmed: `Detenido. Puede que estos cambios se hayan aplicado o no: una solicitud ya enviada aún puede llegar a ${site}. La copia del archivo se queda en este PC.`,
    refused: {
      REVIEW_CONFLICT: `Algunas de estas tarjetas cambiaron en ${site} desde que comparaste. ${nothing}`,
      REVIEW_BLOCKED: `${site} no pudo aceptar algunas de estas tarjetas. ${nothing}`,
      REVIEW_PREPARATION_LIMIT: `Son demasiados cambios para aplicarlos a la vez. ${nothing} Elige menos.`,
      REVIEW_TOO_LARGE: `Estos cambios son demasiado grandes para enviarlos a la vez. ${nothing} Elige menos.`,
      DECK_SIZE_LIMIT: `Juntos, estos cambios harían el mazo demasiado grande para compartir. ${nothing} Elige menos.`,
      REVIEW_IDENTITY_CHANGED: `El formato o el idioma del mazo cambió en ${site}. ${nothing}`,
      REVIEW_REVISION_LIMIT: `Este mazo compartido no admite más cambios. ${nothing}`,
      ACCESS_DENIED: `Ya no puedes editar este mazo. ${nothing}`,
      PERMISSION_DENIED: `Ya no puedes editar este mazo. ${nothing}`,
      NOT_FOUND: `${site} aún no acepta cambios desde archivos. ${nothing}`,
    },
    refusedOther: `${site} no aceptó estos cambios. ${nothing}`,
    tooManyLanguages: (count, limit) =>
      `Juntos, estos cambios usarían ${n(count)} idiomas de respuesta, y un mazo compartido admite ${n(limit)}. ${nothing}`,
    tooManyCards: (count, limit) =>
      `Juntos, estos cambios harían ${n(count)} tarjetas, y un mazo compartido admite ${n(limit)}. ${nothing}`,
    cardReason: {
      changed: 'cambiada desde que comparaste',
      deleted: `eliminada en ${site}`,
      'live-draft': `se está editando en ${site}`,
      'live-limit': 'demasiado historial de edición para reemplazar',
      'invalid-result': 'no daría una tarjeta válida',
      'preparation-failed': 'tardó demasiado en prepararse',
    },
    selection: {
      empty: 'Elige qué aplicar.',
      duplicate: stale,
      unknown: stale,
      unavailable: 'Uno de los cambios elegidos ya no se puede aplicar. Vuelve a comparar.',
      'too-large': 'Juntos, estos cambios harían el mazo demasiado grande para compartir. Elige menos.',
      'invalid-result': 'Juntos, estos cambios no darían un mazo válido. Elige menos.',
    },
    selectionLanguages: (count) =>
      `Juntos, estos cambios usarían ${n(count)} idiomas de respuesta, y un mazo compartido admite 16. Elige menos.`,
    selectionCards: (count) =>
      `Juntos, estos cambios harían ${n(count)} tarjetas, y un mazo compartido admite ${n(10_000)}. Elige menos.`,
    unsentChanges: (count) =>
      count === 1
        ? `1 cambio en este mazo en este PC aún no ha llegado a ${site}. Aplica cuando haya llegado.`
        : `${n(count)} cambios en este mazo en este PC aún no han llegado a ${site}. Aplica cuando hayan llegado.`,
    unsentDrafts: (count) =>
      count === 1
        ? 'Este PC guarda un borrador en una de las tarjetas de este mazo. Recupéralo o descártalo primero.'
        : `Este PC guarda ${n(count)} borradores en tarjetas de este mazo. Recupéralos o descártalos primero.`,
    pending: 'Los cambios de este archivo aún se están aplicando. Vuelve a intentarlo cuando estén confirmados.',
    expired: stale,
    storageFull:
      'Este PC guarda todos los cambios desde archivos que puede. Olvida los anteriores en Ajustes, en Cambios aplicados desde archivos.',
    unreadable: 'El archivo no se puede leer como mazo:',
    earlierUnreadable: 'La versión anterior no se puede leer como mazo:',
    busy: 'Fernwick está ocupado con otra revisión o sincronización. Inténtalo de nuevo en un momento.',
    deckApplying: 'Aplicando los cambios del archivo de este mazo…',
    deckWaiting: `Los cambios del archivo de este mazo esperan la confirmación de ${site}. Fernwick sigue intentándolo.`,
    deckRefreshing: 'Los cambios del archivo de este mazo están aplicados. Actualizando la copia de este PC…',
    editingWaits: 'La edición espera hasta que se confirmen.',
    deckApplied: (count) =>
      count === 1
        ? 'Se aplicó un cambio del archivo de este mazo. Está en el mazo compartido.'
        : `Se aplicaron ${n(count)} cambios del archivo de este mazo. Están en el mazo compartido.`,
    deckRefused: `Los cambios del archivo de este mazo no se aplicaron: ${site} no los aceptó.`,
    deckUnconfirmed: `Fernwick dejó de enviar los cambios del archivo de este mazo. Puede que se hayan aplicado o no: una solicitud ya enviada aún puede llegar a ${site}. La copia del archivo se guarda en Ajustes.`,
    historyTitle: 'Cambios aplicados desde archivos',
    historyLead: 'Cada cambio aplicado desde el archivo de un mazo compartido guarda en este PC una copia de ese archivo tal como era.',
    historyEarlier: 'Una carpeta de biblioteca anterior',
    historyState: {
      ready: 'Preparando',
      confirming: `Esperando a ${site}`,
      refreshing: 'Aplicado, actualizando',
      complete: 'Aplicado',
      refused: 'No aplicado',
      cancelled: 'No enviado',
      unconfirmed: 'Detenido, sin confirmar',
    },
    historyChanges: changes,
    exportCopy: 'Exportar la copia guardada…',
    exported: (file) => `Guardado ${file}`,
    forget: 'Olvidar',
    forgetConfirm:
      'La copia del archivo guardada con él se elimina de este PC. Puede ser la única copia de lo que tenía el archivo entonces: expórtala antes si la necesitas. El archivo en sí no cambia.',
    forgetAll: (count) => `Olvidar todo lo terminado (${n(count)})`,
    forgetAllConfirm: (count) =>
      count === 1
        ? 'La copia del archivo guardada con él se elimina de este PC. Puede ser la única copia de lo que tenía el archivo entonces. El archivo en sí no cambia.'
        : `Las copias de los archivos guardadas con estos ${n(count)} cambios se eliminan de este PC. Pueden ser las únicas copias de lo que tenían esos archivos entonces. Los archivos en sí no cambian.`,
    forgetCount: (count) => (count === 1 ? 'Olvidarlo' : `Olvidar ${n(count)}`),
  };
}
