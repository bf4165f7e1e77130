// German.
import { SITE_NAME } from '../site';
import { counter } from './counts';
import type { Messages } from './en';

/** The German table, built the first time German is the interface language. */
export function de(): Messages {
  const n = counter('de-DE');
  const site = SITE_NAME;
  return {
    locale: 'de',
    time: {
      dateLocale: 'de-DE',
      now: 'jetzt',
      inMinutes: (m) => `in ${n(m)} Min.`,
      inHours: (h) => `in ${n(h)} Std.`,
      inDays: (d) => (d === 1 ? 'in 1 Tag' : `in ${n(d)} Tagen`),
      inLater: (interval) => `in ${interval}`,
      seconds: (s) => `${n(s)} s`,
      minutes: (m) => `${n(m)} Min.`,
      hours: (h, m) => (m === 0 ? `${n(h)} Std.` : `${n(h)} Std. ${n(m)} Min.`),
      days: (d) => (d === 1 ? '1 Tag' : `${n(d)} Tage`),
      tomorrowShort: 'Morgen',
    },
    nav: {
      label: 'Bibliothek',
      today: 'Heute',
      decks: 'Stapel',
      newDeck: 'Neuer Stapel',
      due: (count) => `${n(count)} fällig`,
      noDecks: 'Noch keine Stapel.',
      broken: 'Diese Datei hat Fehler',
      folderUnavailable: 'Bibliotheksordner nicht erreichbar',
      agents: 'Mit KI erstellen',
      settings: 'Einstellungen',
    },
    errors: {
      conflict: 'Die Karte wurde geändert, seit sie geöffnet wurde. Öffne sie erneut, um die Änderung zu sehen.',
      'not-found': 'Diesen Stapel oder diese Karte gibt es nicht mehr.',
      invalid: 'Das entspricht nicht dem Stapelformat. Prüfe deine Eingabe und versuche es dann noch einmal.',
      'broken-deck':
        'Die Stapeldatei hat Fehler, deshalb ändert die App sie nicht. Öffne sie in der Seitenleiste, um die Fehler zu sehen.',
      io: 'Eine Datei konnte nicht gelesen oder geschrieben werden. Prüfe, ob der Bibliotheksordner vorhanden und beschreibbar ist.',
      busy: 'Die letzte Änderung läuft noch. Versuche es gleich noch einmal.',
      cancelled: 'Abgebrochen.',
      offline: `${site} ist nicht erreichbar. Prüfe deine Verbindung und versuche es noch einmal.`,
      server: `Bei ${site} ist ein Problem aufgetreten. Versuche es gleich noch einmal.`,
      'invalid-response': `${site} hat eine Antwort geschickt, die die App nicht lesen kann. Versuche es gleich noch einmal.`,
      unauthorized: 'Melde dich an, um geteilte Stapel zu nutzen.',
      'rate-limited': 'Das waren zu viele Anfragen auf einmal. Warte kurz und versuche es dann noch einmal.',
      'access-removed': 'Du hast keinen Zugriff mehr auf diesen geteilten Stapel. Deine Kopie bleibt auf diesem PC.',
      'wrong-account': 'Dafür brauchst du ein anderes Konto. Melde dich mit dem Konto an, mit dem geteilt wurde.',
      'permission-denied': 'Du darfst das in diesem Stapel nicht ändern.',
      'live-draft': `Diese Karte hat eine unfertige Änderung auf ${site}, deshalb wurde deine nicht gespeichert. Versuche es noch einmal, sobald sie dort fertig ist.`,
      'shared-deck': 'Geteilte Stapel lassen sich so nicht ändern.',
      'shared-unavailable': `Dieser geteilte Stapel lässt sich ohne bestätigte Kopie von ${site} nicht öffnen.`,
      'unsent-changes':
        'Auf diesem PC liegen noch Änderungen oder Entwürfe für diesen Stapel, die nicht mitgezählt wurden. Es wurde nichts gesendet oder geändert.',
      'leaving-deck': 'Für diesen Stapel wird gerade ein Verlassen oder Beenden abgeschlossen, deshalb lässt er sich jetzt nicht ändern.',
      'retirement-conflict':
        'Der Stapel wurde kurz vor dem Ende des Teilens geändert, deshalb wurde nichts beendet. Sieh dir die neueste Fassung an und versuche es dann noch einmal.',
      'review-pending':
        'Änderungen aus der Datei dieses Stapels werden noch übernommen, deshalb lässt er sich jetzt nicht ändern. Sobald sie bestätigt sind, geht es wieder.',
      'review-unknown': `Noch ist unklar, ob Änderungen aus der Datei dieses Stapels ${site} erreicht haben, deshalb geht das gerade nicht.`,
      'review-storage-full':
        'Dieser PC hält bereits so viele übernommene Prüfungen, wie er kann, deshalb lässt sich keine neue übernehmen.',
      'review-expired': 'Dieser Vergleich ist veraltet. Vergleiche die Datei noch einmal.',
      'review-selection': 'Die gewählten Änderungen lassen sich nicht zusammen übernehmen. Wähle weniger aus.',
      'invalid-file': 'Die Datei lässt sich nicht als Stapel lesen.',
      'confirmation-required':
        'Das ist vielleicht die einzige Kopie, deshalb braucht es zuerst deine Bestätigung. Es wurde nichts gelöscht.',
      'language-limit':
        'Ein Stapel kann bis zu 16 Sprachen haben, und dieser ist voll. Schreib in einer Sprache, die er schon hat, oder entferne zuerst eine.',
      'custom-name':
        'Diese eigene Sprache braucht einen anderen Namen: einen, der nicht leer, nicht zu lang und nicht schon im Stapel vergeben ist.',
      'update-required':
        'Die Sprachen dieses Stapels brauchen ein neueres Fernwick. Aktualisiere es und versuche es dann noch einmal. Es wurde nichts geändert.',
      'credential-storage':
        'Das System konnte deine Anmeldung auf diesem PC nicht sicher speichern, deshalb bist du nicht angemeldet. Deine Karten sind davon nicht betroffen.',
      browser: `Dein Browser ließ sich nicht öffnen. Geh in einem beliebigen Browser auf ${site}/connect und gib den hier angezeigten Code ein.`,
      expired: 'Der Code ist abgelaufen, bevor er bestätigt wurde. Melde dich erneut an, um einen neuen zu bekommen.',
      denied: 'Die Anmeldung wurde im Browser abgebrochen.',
      'update-signature': `Der Download hat die Signaturprüfung nicht bestanden, deshalb wurde nichts installiert. Versuche es noch einmal oder lade Fernwick von ${site} herunter.`,
      'update-install': `Das Installationsprogramm ließ sich nicht starten. Versuche es noch einmal oder lade Fernwick von ${site} herunter.`,
      'update-disabled': 'Updates sind in diesem Build ausgeschaltet.',
      unknown: 'Fernwick konnte nicht bestätigen, dass das geklappt hat. Versuche es noch einmal.',
      internal: 'In Fernwick ist ein interner Fehler aufgetreten. Starte die App neu und versuche es dann noch einmal.',
    },
    settingsNotSaved: (explanation) => `Die Einstellungen konnten nicht gespeichert werden: ${explanation}`,
    inEnglish: 'Auf Englisch',
    untitledDeck: 'Stapel',
    chrome: {
      minimize: 'Minimieren',
      maximize: 'Maximieren',
      restore: 'Wiederherstellen',
      close: 'Schließen',
      preview: (name) => `${name} (Vorschau)`,
      previewOnly: (name) => `${name} · nur Vorschau`,
      translation: 'Übersetzung',
      failed: 'Die Bibliothek konnte nicht geöffnet werden',
      chooseFolder: 'Anderen Ordner wählen',
    },
    keys: { ctrl: 'Strg', space: 'Leertaste', enter: 'Eingabe', esc: 'Esc', alt: 'Alt' },
    common: { cancel: 'Abbrechen', save: 'Speichern', done: 'Fertig', delete: 'Löschen', close: 'Schließen' },
    account: {
      signedOut: 'Abgemeldet.',
      signedOutHere:
        'Auf diesem PC abgemeldet. Ob die Sitzung auch auf dem Server beendet wurde, ließ sich nicht bestätigen; sie endet von selbst innerhalb von 30 Tagen.',
      signOutFailed: 'Die gespeicherte Anmeldung ließ sich nicht von diesem PC entfernen. Versuche es noch einmal.',
      discardFailed:
        'Die nicht gesendeten Änderungen ließen sich nicht von diesem PC entfernen. Sie bleiben, bis du dich wieder anmeldest.',
      errors: {
        offline: `${site} ist nicht erreichbar. Prüfe deine Internetverbindung und versuche es dann noch einmal.`,
        server: 'Der Fernwick-Server konnte die Anfrage nicht abschließen. Versuche es in einer Minute noch einmal.',
        'invalid-response': 'Der Server hat eine Antwort geschickt, die die App nicht versteht. Versuche es später noch einmal.',
        unauthorized: 'Deine Anmeldung auf diesem PC ist abgelaufen. Melde dich erneut an.',
        'rate-limited': 'Zu viele Versuche in kurzer Zeit. Warte eine Minute und versuche es dann noch einmal.',
        'credential-storage':
          'Das System konnte deine Anmeldung auf diesem PC nicht sicher speichern, deshalb bist du nicht angemeldet. Deine Karten sind davon nicht betroffen.',
        browser: `Dein Browser ließ sich nicht öffnen. Geh in einem beliebigen Browser auf ${site}/connect und gib den hier angezeigten Code ein.`,
        expired: 'Der Code ist abgelaufen, bevor er bestätigt wurde. Melde dich erneut an, um einen neuen zu bekommen.',
        denied: 'Die Anmeldung wurde im Browser abgebrochen.',
        cancelled: 'Die Anmeldung wurde abgebrochen.',
        busy: 'Die letzte Kontoanfrage läuft noch. Versuche es in ein paar Sekunden noch einmal.',
        unknown: 'Die Anmeldung hat nicht geklappt. Versuche es noch einmal.',
      },
    },
    sharedLink: {
      deferred: 'Dein geteilter Link öffnet sich, sobald du hier fertig bist.',
      readFailed: 'Der Link aus deinem Browser ließ sich nicht lesen. Kopiere ihn und nutze „Geteilten Link öffnen“.',
      ackFailed: 'Der Link wurde geöffnet, ließ sich aber nicht aus den wartenden Links der App entfernen.',
    },
    transfer: {
      dropWhileEditing: 'Speichere oder schließe die Karte, an der du schreibst, und zieh die Datei dann noch einmal hierher.',
    },
    updates: {
      title: 'Updates',
      off: 'Updates sind in diesem Build ausgeschaltet.',
      automatic: 'Sucht selbstständig nach neuen Versionen.',
      upToDate: 'Auf dem neuesten Stand.',
      checkedToday: (time) => `Auf dem neuesten Stand, heute um ${time} geprüft.`,
      checkedOn: (date) => `Auf dem neuesten Stand, geprüft am ${date}.`,
      checking: 'Suche nach Updates …',
      available: (version) => `Version ${version} ist verfügbar.`,
      downloading: (version) => `Version ${version} wird heruntergeladen`,
      ready: (version) => `Version ${version} ist bereit. Starte Fernwick neu, um sie zu verwenden.`,
      restartingToUpdate: 'Neustart für das Update …',
      updatedTo: (version) => `Aktualisiert auf ${version}`,
      updatedFrom: (version) => `Aktualisiert von ${version}`,
      checkNow: 'Jetzt prüfen',
      seeUpdate: 'Update ansehen',
      chipAvailable: 'Update verfügbar',
      chipDownloading: 'Update wird geladen',
      chipReady: 'Update bereit',
      ackFailed: 'Fernwick konnte nicht vermerken, dass du das gesehen hast, deshalb erscheint es noch einmal.',
      stillBusy: 'Fernwick speichert oder prüft noch etwas. Versuche es gleich noch einmal.',
      editsNotSaved:
        'Einige geteilte Änderungen ließen sich nicht speichern. Der Neustart wurde abgebrochen, um sie zu schützen.',
      label: 'Update',
      product: (version) => (version === null ? 'Fernwick' : `Fernwick ${version}`),
      later: 'Später',
      download: 'Herunterladen',
      downloadSize: (size) => `Herunterladen · ${size}`,
      of: (received, total) => `${received} von ${total}`,
      goesOn: 'Der Download läuft weiter, auch wenn du das hier schließt.',
      cancelDownload: 'Download abbrechen',
      close: 'Schließen',
      restarting: 'Neustart …',
      restartNote:
        'Fernwick schließt sich und öffnet sich in der neuen Version wieder. Jede Antwort, die du gegeben hast, ist bereits gespeichert.',
      restart: 'Neu starten und aktualisieren',
      whatsNew: 'Neuigkeiten',
      noNotes: 'Diese Version kam ohne Versionshinweise.',
      megabytes: (amount) => `${amount} MB`,
      done: 'Fertig',
      errors: {
        offline: `${site} ist nicht erreichbar. Prüfe deine Verbindung und versuche es dann noch einmal.`,
        server: 'Der Update-Server konnte die Anfrage nicht abschließen. Versuche es später noch einmal.',
        'invalid-response': 'Der Update-Server hat eine Antwort geschickt, die die App nicht versteht. Versuche es später noch einmal.',
        'update-signature': `Der Download hat die Signaturprüfung nicht bestanden, deshalb wurde nichts installiert. Versuche es noch einmal oder lade Fernwick von ${site} herunter.`,
        io: 'Das Update ließ sich auf diesem PC nicht speichern. Prüfe, ob auf dem Laufwerk genug Platz frei ist, und versuche es dann noch einmal.',
        'update-install': `Das Installationsprogramm ließ sich nicht starten. Versuche es noch einmal oder lade Fernwick von ${site} herunter.`,
        busy: 'Der letzte Update-Schritt läuft noch. Versuche es gleich noch einmal.',
        'update-disabled': 'Updates sind in diesem Build ausgeschaltet.',
        unknown: 'Das Update hat nicht geklappt. Versuche es noch einmal.',
      },
    },
  };
}
