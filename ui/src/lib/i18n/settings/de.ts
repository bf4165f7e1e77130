// German texts of the settings page and its account panel.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { SettingsMessages } from './en';

export function settings_de(): SettingsMessages {
  const n = counter('de-DE');
  const site = SITE_NAME;
  return {
    title: 'Einstellungen',
    opensInBrowser: 'Öffnet sich in deinem Browser',
    languages: {
      title: 'Sprachen',
      interface: 'Sprache der Oberfläche',
      interfaceHint: 'Menüs und Meldungen. Karten bleiben in den Sprachen, in denen sie geschrieben sind.',
      askForAnother: 'Eine andere Sprache wünschen',
      sameAsSystem: (name) => `Wie das System (${name})`,
      answers: 'Standard-Antwortsprachen',
      answersHint: 'Gilt für neue Stapel. Bestehende Stapel bleiben, wie sie sind.',
      yourLanguages: 'Deine Sprachen',
      remove: 'Entfernen',
      learning: 'Standard-Lernsprache',
      learningHint: 'Gilt nur für neue Sprachstapel.',
      none: 'Keine',
    },
    studying: {
      title: 'Lernen',
      newPerDay: 'Neue Karten pro Tag',
      newPerDayHint: 'Über alle Stapel. Wiederholungen von Karten, die du kennst, sind nie begrenzt.',
      fewer: 'Weniger',
      more: 'Mehr',
      retention: 'Ziel-Erinnerung',
      retentionHint: 'Wie sicher du sein willst, wenn eine Karte wiederkommt. Höher heißt mehr Wiederholungen.',
      memory: 'Gedächtnismodell',
      fitted: (answers, date) =>
        `An ${n(answers)} deiner Antworten am ${date} angepasst und beim Lernen weiter angepasst.`,
      standardHint: 'Beginnt beim durchschnittlichen Lernenden und passt sich beim Lernen deinen Antworten an.',
      personal: 'Persönlich',
      standard: 'Standard',
      dayStarts: 'Ein neuer Tag beginnt um',
      dayStartsHint: 'Lernen nach Mitternacht zählt noch zum Vortag.',
      dayStartsLabel: 'Tag beginnt um',
    },
    cards: {
      title: 'Karten',
      greeting: 'Begrüßung',
      greetingHint: 'Auf „Heute“ in der Sprache der meisten deiner Stapel grüßen, wenn es dafür einen Gruß gibt.',
      romanization: 'Umschrift',
      romanizationHint: 'Die Lesung in lateinischen Buchstaben auf der Rückseite einer Karte zeigen.',
      readAloud: 'Vorlesen',
      readAloudHint: 'Die Vorderseite einer Karte beim Umdrehen in ihrer Sprache sprechen.',
      needsVoice: (language) => `Braucht eine Stimme für ${language} in den Spracheinstellungen des Systems.`,
    },
    display: {
      title: 'Anzeige',
      reduceMotion: 'Bewegung reduzieren',
      reduceMotionHint:
        'Der Himmel und das Licht auf Karten stehen still, Karten und Seiten wechseln sofort. Nur auf diesem Gerät.',
      systemReduced: 'Das System hat Animationseffekte ausgeschaltet, daher bleibt die Bewegung reduziert.',
      notKept: 'Dieses Gerät hat die Wahl nicht behalten. Sie gilt, bis Fernwick geschlossen wird.',
    },
    library: {
      title: 'Bibliothek',
      folder: 'Ordner',
      cantOpen: (problem) => `Lässt sich nicht öffnen: ${problem}`,
      open: 'Öffnen',
      change: 'Ändern…',
    },
    keyboard: {
      title: 'Tastatur',
      turn: 'Karte umdrehen',
      undo: 'Letzte Antwort zurücknehmen',
      translation: 'Übersetzung wechseln',
      listen: 'Anhören',
      edit: 'Karte bearbeiten',
      end: 'Sitzung beenden',
      newCard: 'Neue Karte',
      nextLanguage: 'Nächste Sprache, beim Schreiben einer Karte',
      search: 'Einen Stapel durchsuchen',
    },
    legal: {
      title: 'Rechtliches',
      privacy: 'Datenschutz',
      terms: 'Nutzungsbedingungen',
      notice: 'Impressum',
    },
    account: {
      title: 'Konto',
      copied: 'Kopiert',
      opening: 'Dein Browser wird geöffnet…',
      finish: 'Im Browser abschließen',
      checkCode: `Prüfe, ob ${site} in deinem Browser diesen Code zeigt, und wähle dann Verbinden.`,
      copy: 'Kopieren',
      copyFailed: 'Der Code ließ sich nicht kopieren. Tippe ihn stattdessen ein.',
      codeWorksFor: (time) => `Der Code gilt noch ${time}`,
      openInBrowser: 'Im Browser öffnen',
      cancel: 'Abbrechen',
      browserFine: `Browser nicht geöffnet? Geh zu ${site}/connect und gib den Code ein.`,
      checking: 'Dein Konto wird geprüft…',
      signedIn: 'Angemeldet',
      manage: 'Online verwalten',
      signOut: 'Abmelden',
      offline: `Gerade nicht von ${site} bestätigt. Mit diesem Konto war dieser PC zuletzt angemeldet; Lernen geht wie immer.`,
      checkAgain: 'Erneut prüfen',
      notSignedIn: 'Nicht angemeldet',
      optional: 'Freiwillig. Dein Lernverlauf bleibt so oder so auf diesem PC, deine Karten auch, solange du keinen Stapel teilst.',
      signIn: 'Anmelden',
      signInFine: `Dein Browser öffnet ${site}; dort meldest du dich mit Google oder einem E-Mail-Code an.`,
      unsentUnknown: 'Ob Änderungen an geteilten Karten noch auf das Senden warten, ließ sich nicht prüfen.',
      keptEitherWay: 'Beim Abmelden bleiben sie so oder so auf diesem PC.',
      unsent: (count) =>
        count === 1
          ? `1 Änderung an einer geteilten Karte hat ${site} noch nicht erreicht.`
          : `${n(count)} Änderungen an geteilten Karten haben ${site} noch nicht erreicht.`,
      unsentStay: 'Wenn du dich abmeldest, bleiben sie auf diesem PC, bis du dich wieder mit diesem Konto anmeldest.',
      reviewsUnknown: 'Ob Änderungen aus Stapeldateien noch übernommen werden, ließ sich nicht prüfen.',
      reviewsPending: 'Änderungen aus Stapeldateien werden noch übernommen.',
      reviewsStopped: `Änderungen aus Stapeldateien wurden angehalten, bevor ${site} sie bestätigt hat; ob sie übernommen wurden, ist nicht bekannt.`,
      reviewsBoth: `Änderungen aus Stapeldateien werden noch übernommen, und andere wurden angehalten, bevor ${site} sie bestätigt hat.`,
      reviewsKept:
        'Beim Abmelden bleiben sie mit den Kopien ihrer Dateien auf diesem PC. Du findest sie unter „Aus Dateien übernommene Änderungen“ in den Einstellungen, wenn du dich wieder mit diesem Konto anmeldest.',
      stay: 'Angemeldet bleiben',
      discardThem: 'Verwerfen und abmelden',
      discardUnsent: 'Nicht gesendete Kartenänderungen verwerfen und abmelden',
    },
  };
}
