// German texts of access requests.
import type { AccessMessages } from './en';

export function access_de(): AccessMessages {
  return {
    problems: {
      unknown: 'Der Zugriffsstatus konnte nicht geladen werden. Versuche es noch einmal.',
      unconfirmed: 'Keine Bestätigung erhalten. „Erneut versuchen“ sendet genau dieselbe Anfrage.',
      gone: 'Dieser Link oder dieses Konto ist hier nicht mehr verfügbar. Öffne die Seite erneut.',
      changed: 'Diese Anfrage hat sich geändert. Aktualisiere, um ihren aktuellen Stand zu sehen.',
      capacity: 'Eine Mitgliedergrenze für geteilte Decks ist erreicht. Gib einen Platz frei, bevor du zustimmst.',
      signedOut: 'Melde dich erneut an, um den Zugriff zu verwalten.',
      denied: 'Du darfst den Zugriff hier nicht mehr verwalten.',
      limit: 'Anfragen sind begrenzt. Warte, bevor du es noch einmal versuchst.',
      invalid: 'Prüfe deinen Namen und versuche es dann noch einmal.',
    },
    titles: {
      member: 'Du hast Zugriff',
      pending: 'Anfrage gesendet',
      declined: 'Anfrage abgelehnt',
      withdrawn: 'Anfrage zurückgezogen',
      expired: 'Anfrage abgelaufen',
      'access-ended': 'Zugriff beendet',
      none: 'Zugriff anfragen',
    },
    leadMember: 'Dieses geteilte Deck ist in deiner Bibliothek.',
    leadPending: 'Der Eigentümer kann deine Anfrage jetzt prüfen. Du musst sie nicht noch einmal senden.',
    leadRestricted:
      'Dieses Deck ist eingeschränkt. Sein Inhalt bleibt privat, bis der Eigentümer deiner Anfrage zustimmt.',
    openDeck: 'Deck öffnen',
    expires: 'Anfrage läuft ab',
    withdraw: 'Anfrage zurückziehen',
    displayName: 'Dein Anzeigename',
    signedInEmail: 'Angemeldete E-Mail-Adresse',
    disclosure:
      'Der Eigentümer sieht diesen Namen und diese E-Mail-Adresse. Nach der Zustimmung kommt das geteilte Deck in die Bibliothek deines Kontos.',
    requestAfter: 'Du kannst erneut anfragen nach',
    requestAccess: 'Zugriff anfragen',
    requestAgain: 'Erneut anfragen',
    changeConfirmed: 'Änderung bestätigt.',
    loading: 'Wird geladen…',
    tryAgain: 'Erneut versuchen',
    checkStatus: 'Status prüfen',
    switchAccount: 'Konto wechseln',
    reviewRequest: 'Anfrage prüfen',
    reviewRequestOf: (name) => `Anfrage prüfen: ${name}`,
    accessRequests: 'Zugriffsanfragen',
    decisionConfirmed: 'Entscheidung bestätigt.',
    disclosed:
      'Diese Person teilt ihren Namen und ihre E-Mail-Adresse mit dir. Mit deiner Zustimmung kommt dieses Deck in ihre Bibliothek.',
    accessToGive: 'Zugriff, den du gibst',
    approve: 'Zugriff gewähren',
    decline: 'Anfrage ablehnen',
    back: 'Zurück zu den Anfragen',
    empty: 'Keine Anfragen warten auf Prüfung.',
    copyLink: 'Eingeschränkten Link kopieren',
    linkHelp: 'Dieser Link gewährt keinen Zugriff. Man meldet sich an und bittet dich um Aufnahme.',
    linkCopied: 'Link kopiert',
    copyBelow: 'Kopiere den Link unten.',
  };
}
