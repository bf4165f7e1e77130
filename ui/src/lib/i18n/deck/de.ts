// German texts of the deck page, the card viewer, the deck menu and the export sheet.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import { deck_en, type DeckMessages } from './en';

export function deck_de(): DeckMessages {
  const n = counter('de-DE');
  const en = counter('en-GB');
  const site = SITE_NAME;
  const cards = (count: number) => (count === 1 ? '1 Karte' : `${n(count)} Karten`);
  return {
    page: {
      label: (count) => `Deck · ${cards(count)}`,
      study: 'Lernen',
      studyCount: (count) => `${n(count)} lernen`,
      nothingDue: 'Nichts fällig',
      addCard: 'Karte hinzufügen',
      share: 'Teilen',
      reverse: 'Umkehren',
      reverseOn: (answer, deck) => `${answer} vorne: du antwortest auf ${deck}`,
      reverseOff: (answer, deck) => `${answer} nach vorne und auf ${deck} antworten`,
      learned: 'Gelernt',
      learning: 'In Arbeit',
      fresh: 'Neu',
      dueNow: 'Jetzt fällig',
      direction: (front, back) => `${front} vorne, ${back} zum Erinnern`,
      progress: 'Fortschritt',
      emptyTitle: 'Noch keine Karten',
      emptyText: 'Füge deine erste Karte hinzu oder lass deinen KI-Chat Karten aus deinen Notizen machen.',
      search: 'Karten und Antworten durchsuchen',
      show: 'Zeigen',
      all: 'Alle',
      noMatch: (query) => `Keine Karte passt zu „${query}“.`,
      statusNew: 'Neu',
      statusDue: 'Fällig',
      waitingLabel: 'Geteiltes Deck',
      waitingTitle: 'Warten auf eine bestätigte Kopie',
      endedTitle: 'Der Zugang ist beendet',
      waitingSignIn: `Melde dich mit dem Konto an, mit dem es geteilt wurde, damit Fernwick eine bestätigte Kopie von ${site} holen kann. Seine Datei in deiner Bibliothek bleibt, wie sie ist.`,
      waitingEnded: 'Dein Zugang zu diesem geteilten Deck ist beendet, daher kann Fernwick keine bestätigte Kopie holen. Seine Datei in deiner Bibliothek bleibt, wie sie ist.',
      waitingConnection: `Fernwick erreicht ${site} gerade nicht und hat daher noch keine bestätigte Kopie dieses Decks. Seine Datei in deiner Bibliothek bleibt, wie sie ist.`,
      waitingCopy: `Fernwick öffnet dieses Deck zum Lernen, sobald es eine bestätigte Kopie von ${site} hat. Seine Datei in deiner Bibliothek bleibt, wie sie ist.`,
      signIn: 'Anmelden',
    },
    viewer: {
      label: (title) => `Karten in ${title}`,
      untitled: 'Deck',
      previous: 'Vorige Karte',
      previousTip: 'Zurück · ←',
      next: 'Nächste Karte',
      nextTip: 'Weiter · →',
      turn: 'Umdrehen',
      edit: 'Bearbeiten',
      delete: 'Löschen',
      confirm: 'Diese Karte löschen?',
      deleted: 'Karte gelöscht',
    },
    menu: {
      trigger: 'Deck-Aktionen',
      rename: 'Umbenennen',
      editDetails: 'Details bearbeiten…',
      languages: 'Sprachen…',
      arrange: 'Karten anordnen',
      trash: 'Gelöschte Karten',
      history: 'Bearbeitungsverlauf',
      suggestions: 'Vorschläge',
      showFile: 'Datei zeigen',
      importFile: 'Karten aus einer Datei hinzufügen…',
      export: 'Exportieren…',
      deleteDeck: 'Deck löschen',
      nameLabel: 'Name des Decks',
      renamed: 'Deck umbenannt',
      deleteTitle: (title) => `${title} löschen?`,
      deleteText: (file) =>
        `${file} wandert in den Ordner .deleted deiner Bibliothek. Der Lernfortschritt bleibt erhalten, wer die Datei zurücklegt, hat das Deck wieder.`,
      deletedDeck: (title) => `${title} gelöscht`,
    },
    export: {
      title: (deck) => `${deck} exportieren`,
      label: 'Exportieren',
      formats: 'Format',
      json: { name: 'Fernwick-Deck', text: 'Jedes Feld, wie die App es speichert: für einen anderen Computer oder als Sicherung.' },
      csv: {
        name: 'Tabelle',
        text: 'Eine Zeile pro Karte: Vorderseite, Rückseite, Lesung, Notiz, Beispiele und Tags, in einer Antwortsprache. Opens in Excel.',
      },
      anki: { name: 'Anki', text: 'Eine Basic-Notiz pro Karte. Wähle in Anki Datei → Importieren.' },
      answerLanguage: 'Antwortsprache',
      coverage: (have, total) => `${en(have)} von ${en(total)} Karten`,
      incomplete: 'Jede Karte braucht eine Antwort in der exportierten Sprache.',
      details: 'Lesung, Notiz und Beispiele auf die Rückseite',
      cardsOnly: 'Nur Karten: dein Lernverlauf bleibt in Fernwick.',
      formula: 'Text, der wie eine Formel beginnt, bekommt einen Apostroph, damit Excel ihn als Text zeigt.',
      tags: 'Leerzeichen in Tags werden zu Unterstrichen, wie Tabellen und Anki es erwarten.',
      run: 'Exportieren…',
      saved: (file, count) => `${file} gespeichert · ${cards(count)}`,
      showInFolder: 'Im Ordner zeigen',
    },
    // The agents page is not translated yet: its English texts stand in.
    agents: deck_en.agents,
  };
}
