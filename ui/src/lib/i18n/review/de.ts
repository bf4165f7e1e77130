// German texts of file reviews.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { ReviewMessages } from './en';

export function review_de(): ReviewMessages {
  const n = counter('de-DE');
  const site = SITE_NAME;
  const changes = (count: number) => (count === 1 ? '1 Änderung' : `${n(count)} Änderungen`);
  const nothing = 'Nichts wurde übernommen.';
  const stale = 'Dieser Vergleich ist veraltet. Vergleiche erneut.';
  return {
    reviewFile: 'Änderungen prüfen',
    reviewEarlier: 'Diese Kopie prüfen',
    title: (title) => `Änderungen in der Datei · ${title}`,
    close: 'Schließen',
    comparing: `Die Datei wird mit ${site} verglichen…`,
    summary: (count) =>
      count === 0 ? 'Nichts zu übernehmen' : count === 1 ? '1 Änderung in der Datei' : `${n(count)} Änderungen in der Datei`,
    chosen: (count) => `${n(count)} ausgewählt`,
    noBase: 'Es gibt keine frühere Fassung dieser Datei zum Vergleichen, daher ist nichts vorausgewählt. Wähle, was übernommen werden soll.',
    apart: (parts) => `Die Datei ändert außerdem ${parts}. Das wird von hier aus nicht übernommen.`,
    partMetadata: 'den Namen, die Sprache oder die Beschreibung des Stapels',
    partFormat: 'ihr Format',
    partOrder: 'die Reihenfolge ihrer Karten',
    partDirection: 'die Lernrichtung, die jede Person selbst wählt',
    change: { add: 'Neu', edit: 'Geändert', remove: 'Entfernt' },
    noFront: 'Eine Karte ohne Vorderseite',
    conflict: `Auch auf ${site} geändert`,
    conflictAdded: `Eine Karte mit dieser ID wurde auf ${site} hinzugefügt`,
    unknownBase: 'Keine frühere Fassung zum Vergleichen',
    alreadyThere: 'Schon im geteilten Stapel',
    alreadyRemoved: 'Schon entfernt',
    blocked: {
      deleted: `Auf ${site} gelöscht`,
      'live-draft': `Wird auf ${site} bearbeitet`,
      format: 'Braucht ein neueres Stapelformat',
      language: 'Für eine andere Vorderseitensprache geschrieben',
      'card-size': 'Zu groß zum Teilen',
    },
    choose: (front) => `„${front}“ übernehmen`,
    chooseAll: 'Alle wählen',
    chooseNone: 'Keine wählen',
    more: 'Mehr zeigen',
    pick: 'Wähle eine Änderung, um sie zu sehen.',
    before: 'Vorher',
    inFile: 'In der Datei',
    onServer: `Auf ${site}`,
    absent: 'Nicht vorhanden',
    same: 'Wie in der Datei',
    fieldWords: 'Wörter',
    fieldPattern: 'Muster',
    fieldLiteral: 'Wörtlich',
    fieldTags: 'Schlagwörter',
    fieldReverse: 'Richtung',
    reverseOn: 'Antwort vorne',
    reverseOff: 'Vorderseite zuerst',
    apply: (count) => `${changes(count)} übernehmen`,
    chooseSome: 'Wähle, was übernommen werden soll',
    readOnly: 'Du kannst diesen Stapel lernen, daher können Änderungen aus seiner Datei nicht übernommen werden.',
    ready: 'Wird vorbereitet…',
    sending: (count) => `${changes(count)} werden übernommen…`,
    waiting: `Warten auf die Bestätigung von ${site}. Fernwick versucht es weiter.`,
    tryNow: 'Jetzt erneut versuchen',
    refreshing: 'Übernommen. Die Kopie auf diesem PC wird aktualisiert…',
    complete: (count) =>
      count === 1
        ? 'Übernommen. Die Änderung ist im geteilten Stapel.'
        : count === 2
          ? 'Übernommen. Beide Änderungen sind im geteilten Stapel.'
          : `Übernommen. Alle ${n(count)} Änderungen sind im geteilten Stapel.`,
    compareAgain: 'Erneut vergleichen',
    nothingSent: 'Nichts wurde gesendet.',
    openSettings: 'Einstellungen öffnen',
    ok: 'OK',
    cancel: 'Abbrechen',
    stop: 'Nicht mehr versuchen…',
    stopConfirm: `Fernwick sendet diese Änderungen nicht mehr. Eine schon gesendete Anfrage kann ${site} noch erreichen und sie übernehmen.`,
    keepTrying: 'Weiter versuchen',
    stopNow: 'Nicht mehr versuchen',
    unconfirmed: `Gestoppt. Diese Änderungen wurden vielleicht übernommen, vielleicht nicht: Eine schon gesendete Anfrage kann ${site} noch erreichen. Die Kopie der Datei bleibt auf diesem PC.`,
    refused: {
      REVIEW_CONFLICT: `Einige dieser Karten wurden seit dem Vergleich auf ${site} geändert. ${nothing}`,
      REVIEW_BLOCKED: `${site} konnte einige dieser Karten nicht annehmen. ${nothing}`,
      REVIEW_PREPARATION_LIMIT: `Das sind zu viele Änderungen auf einmal. ${nothing} Wähle weniger.`,
      REVIEW_TOO_LARGE: `Diese Änderungen sind zu groß, um sie auf einmal zu senden. ${nothing} Wähle weniger.`,
      DECK_SIZE_LIMIT: `Zusammen würden diese Änderungen den Stapel zu groß zum Teilen machen. ${nothing} Wähle weniger.`,
      REVIEW_IDENTITY_CHANGED: `Format oder Sprache des Stapels wurden auf ${site} geändert. ${nothing}`,
      REVIEW_REVISION_LIMIT: `Dieser geteilte Stapel kann keine weiteren Änderungen aufnehmen. ${nothing}`,
      ACCESS_DENIED: `Du kannst diesen Stapel nicht mehr bearbeiten. ${nothing}`,
      PERMISSION_DENIED: `Du kannst diesen Stapel nicht mehr bearbeiten. ${nothing}`,
      NOT_FOUND: `${site} kann noch keine Änderungen aus Dateien annehmen. ${nothing}`,
    },
    refusedOther: `${site} hat diese Änderungen nicht angenommen. ${nothing}`,
    tooManyLanguages: (count, limit) =>
      `Zusammen würden diese Änderungen ${n(count)} Antwortsprachen verwenden, ein geteilter Stapel fasst ${n(limit)}. ${nothing}`,
    tooManyCards: (count, limit) =>
      `Zusammen würden diese Änderungen ${n(count)} Karten ergeben, ein geteilter Stapel fasst ${n(limit)}. ${nothing}`,
    cardReason: {
      changed: 'seit dem Vergleich geändert',
      deleted: `auf ${site} gelöscht`,
      'live-draft': `wird auf ${site} bearbeitet`,
      'live-limit': 'zu viel Bearbeitungsverlauf zum Ersetzen',
      'invalid-result': 'ergäbe keine gültige Karte',
      'preparation-failed': 'Vorbereitung dauerte zu lange',
    },
    selection: {
      empty: 'Wähle, was übernommen werden soll.',
      duplicate: stale,
      unknown: stale,
      unavailable: 'Eine der gewählten Änderungen kann nicht mehr übernommen werden. Vergleiche erneut.',
      'too-large': 'Zusammen würden diese Änderungen den Stapel zu groß zum Teilen machen. Wähle weniger.',
      'invalid-result': 'Zusammen ergäben diese Änderungen keinen gültigen Stapel. Wähle weniger.',
    },
    selectionLanguages: (count) =>
      `Zusammen würden diese Änderungen ${n(count)} Antwortsprachen verwenden, ein geteilter Stapel fasst 16. Wähle weniger.`,
    selectionCards: (count) =>
      `Zusammen würden diese Änderungen ${n(count)} Karten ergeben, ein geteilter Stapel fasst ${n(10_000)}. Wähle weniger.`,
    unsentChanges: (count) =>
      count === 1
        ? `1 Änderung an diesem Stapel auf diesem PC hat ${site} noch nicht erreicht. Übernimm, sobald sie angekommen ist.`
        : `${n(count)} Änderungen an diesem Stapel auf diesem PC haben ${site} noch nicht erreicht. Übernimm, sobald sie angekommen sind.`,
    unsentDrafts: (count) =>
      count === 1
        ? 'Dieser PC hält einen Entwurf in einer Karte dieses Stapels. Setze ihn zuerst ein oder verwirf ihn.'
        : `Dieser PC hält ${n(count)} Entwürfe in Karten dieses Stapels. Setze sie zuerst ein oder verwirf sie.`,
    pending: 'Änderungen aus dieser Datei werden noch übernommen. Versuche es erneut, wenn sie bestätigt sind.',
    expired: stale,
    storageFull:
      'Dieser PC hält so viele Änderungen aus Dateien, wie er kann. Vergiss frühere in den Einstellungen unter „Aus Dateien übernommene Änderungen“.',
    unreadable: 'Die Datei kann nicht als Stapel gelesen werden:',
    earlierUnreadable: 'Die frühere Fassung kann nicht als Stapel gelesen werden:',
    busy: 'Fernwick ist mit einer anderen Prüfung oder Synchronisierung beschäftigt. Versuche es gleich noch einmal.',
    deckApplying: 'Änderungen aus der Datei dieses Stapels werden übernommen…',
    deckWaiting: `Änderungen aus der Datei dieses Stapels warten auf die Bestätigung von ${site}. Fernwick versucht es weiter.`,
    deckRefreshing: 'Änderungen aus der Datei dieses Stapels sind übernommen. Die Kopie auf diesem PC wird aktualisiert…',
    editingWaits: 'Bearbeiten wartet, bis sie bestätigt sind.',
    deckApplied: (count) =>
      count === 1
        ? 'Eine Änderung aus der Datei dieses Stapels wurde übernommen. Sie ist im geteilten Stapel.'
        : `${n(count)} Änderungen aus der Datei dieses Stapels wurden übernommen. Sie sind im geteilten Stapel.`,
    deckRefused: `Änderungen aus der Datei dieses Stapels wurden nicht übernommen: ${site} hat sie nicht angenommen.`,
    deckUnconfirmed: `Fernwick sendet keine Änderungen aus der Datei dieses Stapels mehr. Sie wurden vielleicht übernommen, vielleicht nicht: Eine schon gesendete Anfrage kann ${site} noch erreichen. Die Kopie der Datei liegt in den Einstellungen.`,
    historyTitle: 'Aus Dateien übernommene Änderungen',
    historyLead: 'Jede aus der Datei eines geteilten Stapels übernommene Änderung behält eine Kopie dieser Datei, wie sie war, auf diesem PC.',
    historyEarlier: 'Ein früherer Bibliotheksordner',
    historyState: {
      ready: 'Wird vorbereitet',
      confirming: `Warten auf ${site}`,
      refreshing: 'Übernommen, wird aktualisiert',
      complete: 'Übernommen',
      refused: 'Nicht übernommen',
      cancelled: 'Nicht gesendet',
      unconfirmed: 'Gestoppt, nicht bestätigt',
    },
    historyChanges: changes,
    exportCopy: 'Behaltene Kopie exportieren…',
    exported: (file) => `${file} gespeichert`,
    forget: 'Vergessen',
    forgetConfirm:
      'Die damit behaltene Kopie der Datei wird von diesem PC gelöscht. Sie ist vielleicht die einzige Kopie dessen, was die Datei damals enthielt: Exportiere sie zuerst, wenn du sie brauchst. Die Datei selbst bleibt unverändert.',
    forgetAll: (count) => `Alle abgeschlossenen vergessen (${n(count)})`,
    forgetAllConfirm: (count) =>
      count === 1
        ? 'Die damit behaltene Kopie der Datei wird von diesem PC gelöscht. Sie ist vielleicht die einzige Kopie dessen, was die Datei damals enthielt. Die Datei selbst bleibt unverändert.'
        : `Die Kopien der Dateien zu diesen ${n(count)} Änderungen werden von diesem PC gelöscht. Sie sind vielleicht die einzigen Kopien dessen, was diese Dateien damals enthielten. Die Dateien selbst bleiben unverändert.`,
    forgetCount: (count) => (count === 1 ? 'Diese vergessen' : `${n(count)} vergessen`),
  };
}
