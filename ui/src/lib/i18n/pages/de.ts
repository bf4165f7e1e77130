// German texts of the Today page, the sidebar's places, the suggestions overlay and the file page.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { PageMessages } from './en';

export function pages_de(): PageMessages {
  const n = counter('de-DE');
  return {
    today: {
      label: (date) => `Heute · ${date}`,
      folderTitle: 'Dein Bibliotheksordner lässt sich nicht öffnen',
      folderText: 'Liegt er auf einem Laufwerk, das nicht verbunden ist, verbinde es. Oder wähle in den Einstellungen einen anderen Ordner.',
      openSettings: 'Einstellungen öffnen',
      unavailableTitle: 'Nichts zu lernen',
      unavailableText: `Die geteilten Decks in deiner Bibliothek lassen sich ohne bestätigte Kopie von ${SITE_NAME} nicht lernen. Öffne eines, um zu sehen, warum.`,
      newDeck: 'Neues Deck',
      emptyTitle: 'Deine Bibliothek ist leer',
      emptyText: 'Erstelle ein Deck und füge Karten hinzu, oder lass sie von deinem KI-Chat aus deinen Notizen machen.',
      createWithAi: 'Mit KI erstellen',
      caughtUp: 'Alles erledigt',
      // The time may end in an abbreviation's full stop ("in 11 Std."), which ends the sentence too.
      nextReview: (when) => `Nächste Wiederholung ${when}`.replace(/\.?$/, '.'),
      nothingScheduled: 'Nichts ist geplant. Füge Karten hinzu, um weiterzumachen.',
      addCard: 'Karte hinzufügen',
      due: 'Fällig',
      fresh: 'Neu',
      study: 'Lernen',
      minutes: (m) => (m === 1 ? 'Etwa 1 Minute' : `Etwa ${n(m)} Minuten`),
      folderNote: 'Dein Bibliotheksordner lässt sich gerade nicht öffnen. Geteilte Decks, die schon auf diesem PC sind, kannst du weiter lernen.',
      streak: 'Serie',
      answeredToday: 'Heute beantwortet',
      cards: 'Karten',
      activity: 'Aktivität',
      comingUp: 'Demnächst',
      answers: (count) => (count === 1 ? '1 Antwort' : `${n(count)} Antworten`),
      activityLabel: (days) => `Antworten pro Tag in den letzten ${n(days)} Tagen`,
      today: 'Heute',
      cardCount: (count) => (count === 1 ? '1 Karte' : `${n(count)} Karten`),
      nothingThisWeek: 'Diese Woche ist nichts geplant',
      nextSeven: (total) => `${n(total)} in den nächsten sieben Tagen`,
      forecastLabel: (counts) => `Fällige Karten in den nächsten sieben Tagen: ${counts}`,
    },
    sidebar: {
      openSharedLink: 'Geteilten Link öffnen',
      sharedWithYou: 'Mit dir geteilt',
      newInvitation: 'Neue Einladung',
      importCards: 'Karten importieren',
      share: 'Teilen',
      unavailable: 'Nicht verfügbar',
      unavailableHint: 'ein geteiltes Deck ohne bestätigte Kopie',
    },
    suggestions: {
      label: 'Vorschläge',
      title: (deck) => `Vorschläge für ${deck}`,
      lead: 'Nichts davon hindert dich am Lernen. Hier wird eine Karte vielleicht nicht wie gedacht angezeigt.',
      none: 'Keine Vorschläge für dieses Deck.',
      wholeDeck: 'Das ganze Deck',
      kinds: {
        word: 'Ein Wort der Aufschlüsselung steht nicht in seinem Satz und lässt sich darum nicht zeigen.',
        reverse: 'Umgekehrt abgefragt ist diese Antwort dieselbe wie die einer anderen Karte.',
        script: 'Auf der Vorderseite steht kein Koreanisch.',
        romanization: 'Die Umschrift enthält koreanische Buchstaben; sie wird in lateinischen Buchstaben geschrieben.',
        example: 'Ein Beispielsatz enthält kein Koreanisch.',
        other: 'Hier wird etwas vielleicht nicht wie gedacht angezeigt.',
      },
      details: 'Details:',
      openCard: 'Karte öffnen',
      capped: 'Nur die ersten Funde sind aufgeführt.',
      done: 'Fertig',
    },
    file: {
      label: 'Datei',
      lead: 'Fernwick kann diese Datei nicht lesen, darum werden ihre Karten nicht gezeigt. Nichts darin wurde geändert.',
      showFile: 'Datei zeigen',
      copy: 'Probleme kopieren',
      copied: 'Kopiert',
      copyFailed: (explanation) => `Kopieren fehlgeschlagen: ${explanation}`,
      whatsWrong: 'Was nicht stimmt',
      more: (count) => `und ${n(count)} weitere`,
      gone: 'Diese Datei steht nicht mehr in der Liste der Dateien, die sich nicht lesen lassen.',
    },
  };
}
