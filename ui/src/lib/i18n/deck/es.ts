// Spanish texts of the deck page, the card viewer, the deck menu and the export sheet.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import { deck_en, type DeckMessages } from './en';

export function deck_es(): DeckMessages {
  const n = counter('es-ES');
  const en = counter('en-GB');
  const site = SITE_NAME;
  const cards = (count: number) => (count === 1 ? '1 tarjeta' : `${n(count)} tarjetas`);
  return {
    page: {
      label: (count) => `Mazo · ${cards(count)}`,
      study: 'Estudiar',
      studyCount: (count) => `Estudiar ${n(count)}`,
      nothingDue: 'Nada pendiente',
      addCard: 'Añadir tarjeta',
      share: 'Compartir',
      reverse: 'Invertir',
      reverseOn: (answer, deck) => `${answer} delante: respondes en ${deck}`,
      reverseOff: (answer, deck) => `Poner ${answer} delante y responder en ${deck}`,
      learned: 'Aprendidas',
      learning: 'Aprendiendo',
      fresh: 'Nuevas',
      dueNow: 'Pendientes',
      direction: (front, back) => `${front} delante, ${back} para recordar`,
      progress: 'Progreso',
      emptyTitle: 'Aún no hay tarjetas',
      emptyText: 'Añade tu primera tarjeta o crea tarjetas a partir de tus notas con tu chat de IA.',
      search: 'Buscar tarjetas y respuestas',
      show: 'Mostrar',
      all: 'Todas',
      noMatch: (query) => `Ninguna tarjeta coincide con «${query}».`,
      statusNew: 'Nueva',
      statusDue: 'Pendiente',
      waitingLabel: 'Mazo compartido',
      waitingTitle: 'Esperando una copia confirmada',
      endedTitle: 'El acceso ha terminado',
      waitingSignIn: `Inicia sesión con la cuenta con la que se compartió, para que Fernwick obtenga una copia confirmada de ${site}. Su archivo en tu biblioteca queda como está.`,
      waitingEnded: 'Tu acceso a este mazo compartido ha terminado, así que Fernwick no puede obtener una copia confirmada. Su archivo en tu biblioteca queda como está.',
      waitingConnection: `Fernwick no puede conectar con ${site} ahora, así que aún no tiene una copia confirmada de este mazo. Su archivo en tu biblioteca queda como está.`,
      waitingCopy: `Fernwick abre este mazo para estudiar en cuanto tenga una copia confirmada de ${site}. Su archivo en tu biblioteca queda como está.`,
      signIn: 'Iniciar sesión',
    },
    viewer: {
      label: (title) => `Tarjetas de ${title}`,
      untitled: 'Mazo',
      previous: 'Tarjeta anterior',
      previousTip: 'Anterior · ←',
      next: 'Tarjeta siguiente',
      nextTip: 'Siguiente · →',
      turn: 'Girar',
      edit: 'Editar',
      delete: 'Eliminar',
      confirm: '¿Eliminar esta tarjeta?',
      deleted: 'Tarjeta eliminada',
    },
    menu: {
      trigger: 'Acciones del mazo',
      rename: 'Renombrar',
      editDetails: 'Editar detalles…',
      languages: 'Idiomas…',
      arrange: 'Ordenar tarjetas',
      trash: 'Tarjetas eliminadas',
      history: 'Historial de cambios',
      suggestions: 'Sugerencias',
      showFile: 'Mostrar archivo',
      importFile: 'Añadir tarjetas desde un archivo…',
      export: 'Exportar…',
      deleteDeck: 'Eliminar mazo',
      nameLabel: 'Nombre del mazo',
      renamed: 'Mazo renombrado',
      deleteTitle: (title) => `¿Eliminar ${title}?`,
      deleteText: (file) =>
        `${file} pasa a la carpeta .deleted de tu biblioteca. El progreso se conserva, así que devolver el archivo restaura el mazo.`,
      deletedDeck: (title) => `${title} eliminado`,
    },
    export: {
      title: (deck) => `Exportar ${deck}`,
      label: 'Exportar',
      formats: 'Formato',
      json: { name: 'Mazo de Fernwick', text: 'Todos los campos, como los guarda la app: para otro ordenador o una copia de seguridad.' },
      csv: {
        name: 'Hoja de cálculo',
        text: 'Una fila por tarjeta: anverso, reverso, lectura, nota, ejemplos y etiquetas, en un idioma de respuesta. Opens in Excel.',
      },
      anki: { name: 'Anki', text: 'Una nota Basic por tarjeta. En Anki, elige Archivo → Importar.' },
      answerLanguage: 'Idioma de respuesta',
      coverage: (have, total) => `${en(have)} de ${en(total)} tarjetas`,
      incomplete: 'Cada tarjeta necesita una respuesta en el idioma exportado.',
      details: 'Añadir lectura, nota y ejemplos al reverso',
      cardsOnly: 'Solo tarjetas: tu historial de estudio se queda en Fernwick.',
      formula: 'El texto que empieza como una fórmula lleva un apóstrofo, para que Excel lo muestre como texto.',
      tags: 'Los espacios de las etiquetas pasan a guiones bajos, como esperan las hojas de cálculo y Anki.',
      run: 'Exportar…',
      saved: (file, count) => `${file} guardado · ${cards(count)}`,
      showInFolder: 'Mostrar en la carpeta',
    },
    // The agents page is not translated yet: its English texts stand in.
    agents: deck_en.agents,
  };
}
