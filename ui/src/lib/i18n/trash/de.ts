// German texts of a shared deck's deleted cards.
import { counter } from '../counts';
import type { TrashMessages } from './en';

export function trash_de(): TrashMessages {
  const n = counter('de-DE');
  return {
    title: 'Gelöschte Karten',
    lead: 'Stelle eine Karte für alle in diesem Stapel wieder her. Gelöschte Karten werden 30 Tage aufbewahrt.',
    full: 'Der Wiederherstellungsspeicher ist voll. Stelle Karten wieder her oder lösche sie endgültig, bevor du weitere löschst.',
    empty: 'Keine gelöschten Karten zum Wiederherstellen.',
    availableUntil: 'Verfügbar bis',
    previousPage: 'Vorherige Seite',
    nextPage: 'Nächste Seite',
    page: (page) => `Seite ${n(page)}`,
    reviewAll: 'Endgültiges Löschen prüfen',
    backToCards: '← Zurück zu den Karten',
    deleted: 'Gelöscht',
    deletedUnknown: 'Löschdatum nicht verfügbar',
    deletedBy: 'Gelöscht von',
    draft: 'Dies ist die letzte gültige Vorschau. Beim Wiederherstellen werden auch unfertige Änderungen zurückgeholt.',
    answerLanguage: 'Antwortsprache',
    cardPreview: 'Kartenvorschau',
    deletePermanently: 'Endgültig löschen',
    tryAgain: 'Erneut versuchen',
    restore: 'Karte wiederherstellen',
    refresh: 'Liste aktualisieren',
    close: 'Schließen',
    review: {
      title: 'Diese Karten endgültig löschen?',
      lead: 'Damit werden die wiederherstellbaren Kopien und unfertige Änderungen entfernt. Das lässt sich nicht rückgängig machen. Anderswo gespeicherte Kopien sind nicht betroffen.',
      selected: 'Ausgewählte Karten',
      onlyThese:
        'Nur die Karten dieser Auswahl werden gelöscht. Karten, die nach dem Öffnen dieser Prüfung gelöscht wurden, sind nicht enthalten.',
      newest: 'Diese Auswahl enthält die neuesten 10.000 Karten, nicht die gesamte Sammlung.',
      keep: 'Karten behalten',
    },
    status: {
      loading: 'Wird geladen…',
      'signed-out': 'Melde dich erneut an, um Karten wiederherzustellen.',
      unsent: 'Keine Bestätigung erhalten. „Erneut versuchen“ sendet genau dieselbe Anfrage.',
      unknown: 'Diese Karten konnten nicht geladen werden. Versuche es erneut.',
      conflict: 'Mindestens eine Karte wurde geändert oder ist abgelaufen. Aktualisiere die Liste und prüfe erneut.',
      denied: 'Du darfst in diesem Stapel keine Karten mehr wiederherstellen.',
      gone: 'Dieser Stapel oder dieses Konto hat sich geändert. Schließe und öffne ihn erneut.',
      wait: 'Warte einen Moment und versuche es dann erneut.',
      invalid: 'Die Anfrage wurde nicht angenommen. Aktualisiere die Liste und prüfe erneut.',
      failed: 'Diese Karten konnten nicht geladen werden. Versuche es erneut.',
    },
    results: {
      restored: 'Karte wiederhergestellt.',
      refreshing: 'Karte wiederhergestellt. Die Kopie auf diesem PC wird gerade aktualisiert.',
      'changed-again': 'Wiederherstellung bestätigt. Diese Karte wurde inzwischen wieder gelöscht.',
      purged: 'Ausgewählte wiederherstellbare Kopien gelöscht.',
    },
    closing: {
      title: 'Schließen',
      text: 'Diese Anfrage wird möglicherweise noch ausgeführt. Schließen bricht sie nicht ab, und nach dem Schließen kannst du sie hier nicht erneut senden.',
      keep: 'Geöffnet lassen',
      anyway: 'Trotzdem schließen',
    },
  };
}
