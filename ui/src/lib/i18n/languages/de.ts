// German texts of the language controls and of the language defaults' status.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { LanguageMessages } from './en';

export function languages_de(): LanguageMessages {
  const n = counter('de-DE');
  const site = SITE_NAME;
  return {
    search: 'Sprachen suchen',
    nameIt: 'Sprache benennen',
    inDeck: 'In diesem Stapel',
    yours: 'Deine Sprachen',
    chosen: 'Gewählt',
    suggested: 'Vorschläge',
    all: 'Alle Sprachen',
    added: 'Hinzugefügt',
    custom: 'Eigene',
    unnamed: 'Unbenannte Sprache',
    from: (deck) => `aus ${deck}`,
    count: (count) => (count === 1 ? '1 Sprache' : `${n(count)} Sprachen`),
    none: (text) => `Keine Sprache namens „${text}“.`,
    noneHint: (text) => `Keine Sprache namens „${text}“. Um sie als eigene hinzuzufügen, nutze die Schaltfläche unter der Liste.`,
    addCustom: 'Eigene Sprache hinzufügen…',
    addNamed: (text) => `„${text}“ als eigene Sprache hinzufügen`,
    add: 'Sprache hinzufügen',
    first: 'An erste Stelle',
    remove: 'Entfernen',
    removeFromNew: 'Aus neuen Karten entfernen',
    kept: 'Vorhandene Übersetzungen bleiben erhalten.',
    keepOne: 'Mindestens eine Sprache behalten.',
    full: 'Bis zu 16 Sprachen.',
    inDeckCards: 'Schon in den Karten dieses Stapels',
    options: (name) => `${name}, Optionen`,
    sync: {
      synced: `In deinem Profil gespeichert, für die App und ${site}`,
      saving: 'Wird in deinem Profil gespeichert…',
      unsentOffline: `Noch nicht in deinem Profil gespeichert: ${site} ist nicht erreichbar. Auf diesem PC behalten.`,
      unsentUnknown: 'Von deinem Profil noch nicht bestätigt. Auf diesem PC behalten und erneut gesendet.',
      failed: 'Dein Profil hat diese Änderung nicht übernommen. Das sind seine Vorgaben.',
      unchecked: 'Dein Profil konnte nicht geprüft werden. Neue Stapel nutzen die Vorgaben auf diesem PC.',
      unkeptWrite: 'Dieser PC konnte die Änderung nicht behalten, daher wurde sie nicht an dein Profil gesendet.',
      unkeptRead: 'Dieser PC konnte nicht lesen, was er für dein Profil behalten hat, daher wird von hier nichts gesendet.',
      differs: 'Dein Profil und dieser PC haben unterschiedliche Vorgaben für neue Stapel.',
      conflict: 'Deine Vorgaben wurden auf einem anderen Gerät geändert.',
      conflictUnread: `Deine Vorgaben wurden auf einem anderen Gerät geändert. Sie erscheinen hier, sobald ${site} erreichbar ist.`,
      sendAgain: 'Erneut senden',
      checkAgain: 'Erneut prüfen',
      tryAgain: 'Erneut versuchen',
      replaceKept: 'Behaltenes ersetzen',
      useProfile: 'Profilvorgaben nutzen',
      saveDevice: 'Die dieses PCs ins Profil speichern',
      useThose: 'Diese nutzen',
      keepMine: 'Meine behalten',
    },
  };
}
