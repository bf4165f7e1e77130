// German texts of the sharing screens.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { SharingMessages } from './en';

export function sharing_de(): SharingMessages {
  const n = counter('de-DE');
  const site = SITE_NAME;
  return {
    cards: (count) => (count === 1 ? '1 Karte' : `${n(count)} Karten`),
    fileDiffers: 'Die Datei dieses Stapels wurde außerhalb von Fernwick geändert. Sie bleibt, wie sie ist, und wird nicht aktualisiert.',
    fileOpenElsewhere: 'Die Datei dieses Stapels wird von einem anderen Programm benutzt. Sie wird aktualisiert, sobald es sie freigibt.',
    fileIdentity: 'Fernwick kann diesen Bibliotheksordner nicht bestätigen und aktualisiert die Datei dieses Stapels daher nicht.',
    fileCleanup: 'Eine frühere Kopie der Datei dieses Stapels konnte noch nicht entfernt werden, daher wird die Datei nicht aktualisiert.',
    fileCleanupHere: (kept) =>
      `Eine frühere Kopie der Datei dieses Stapels liegt unter ${kept}. Solange sie dort ist, wird die Datei nicht aktualisiert.`,
    fileError: (detail) => `Die Datei dieses Stapels konnte nicht aktualisiert werden: ${detail}`,
    fileUnaffected: 'Lernen und Bearbeiten in Fernwick sind davon nicht betroffen.',
    fileSync: {
      section: 'Auf diesem PC',
      title: 'Änderungen aus dieser Datei teilen',
      explain:
        'Solange Fernwick geöffnet ist, können neue und geänderte Karten dieser Datei automatisch geteilt werden. Entfernte Karten und Karten, die jemand anderes geändert hat, warten auf deine Prüfung.',
      scope: 'Gilt nur für diesen PC und dieses Konto.',
      where: (file) => `In deinem Bibliotheksordner: ${file}`,
      status: {
        watching: 'Die Datei wird auf Änderungen beobachtet',
        checking: 'Die Datei wird geprüft…',
        sharing: 'Änderungen werden geteilt…',
        review: 'Einige Änderungen warten auf deine Prüfung',
        paused: 'Vorerst pausiert. Nichts in der Datei geht verloren.',
      },
      pausedSignIn: 'Pausiert, bis du dich mit dem Konto anmeldest, das diesem Stapel beigetreten ist.',
      pausedRole: 'Pausiert: Du kannst diesen Stapel jetzt nur lernen.',
      pausedServer: `Pausiert: ${site} kann gerade keine Änderungen aus Dateien annehmen.`,
      shared: (count) => (count === 1 ? '1 Änderung geteilt' : `${n(count)} Änderungen geteilt`),
      seeChanges: 'Änderungen ansehen',
      changed: 'Das wurde inzwischen auf diesem PC geändert. Es wird so gezeigt, wie es jetzt ist.',
      signInToChange: 'Melde dich mit dem Konto an, das diesem Stapel beigetreten ist, um das zu ändern.',
    },
  };
}
