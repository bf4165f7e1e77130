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
    share: 'Teilen',
    shareTitle: (title) => `„${title}“ teilen`,
    close: 'Schließen',
    done: 'Fertig',
    cancel: 'Abbrechen',
    signInTitle: 'Zum Teilen anmelden',
    signInBody:
      'Zum Teilen brauchst du ein Konto, damit die Eingeladenen wissen, dass du es bist. Deine Stapel und dein Lernverlauf bleiben auf diesem PC, bis du einen Stapel teilst.',
    signIn: 'Anmelden',
    finishInBrowser: 'Im Browser abschließen',
    finishBody: `Prüfe, dass ${site} diesen Code zeigt, und wähle dann „Verbinden“.`,
    startLabel: 'Teilen beginnen',
    othersSeeYou: 'Andere sehen dich als',
    nameLabel: 'Name, den andere sehen',
    nameHint: 'In Einladungen und in der Personenliste.',
    factUpload: `Beim Teilen wird dieser Stapel zu ${site} hochgeladen.`,
    factUploadSub: (count) =>
      count === 0
        ? 'Er hat noch keine Karten; die du hinzufügst, folgen.'
        : count === 1
          ? 'Seine eine Karte, mit ihren Wörtern, Notizen und Beispielen.'
          : `Seine ${n(count)} Karten, mit ihren Wörtern, Notizen und Beispielen.`,
    factPrivate: 'Dein Lernverlauf bleibt auf diesem PC.',
    factPrivateSub: 'Niemand, mit dem du teilst, sieht deine Antworten oder Fortschritte.',
    factNobody: 'Niemand kann ihn öffnen, bis du jemanden einlädst.',
    factNobodySub: 'Du wählst jede Person und ob sie lernt oder bearbeitet.',
    start: 'Teilen starten',
    uploading: 'Wird hochgeladen…',
    sharedNow: 'Geteilt. Niemand kann ihn öffnen, bis du jemanden einlädst.',
    invitePeople: 'Personen einladen',
    addByEmail: 'Personen per E-Mail hinzufügen',
    invite: 'Einladen',
    canStudy: 'Darf lernen',
    canEdit: 'Darf bearbeiten',
    studyHelp: 'Lernt den Stapel und bekommt jede Änderung.',
    editHelp: 'Bearbeitet Karten mit dir. Kann niemanden einladen und keinen Zugriff ändern.',
    badEmail: (example) => `Gib eine E-Mail-Adresse ein, etwa ${example}.`,
    alreadyIn: (email) => `${email} hat schon Zugriff.`,
    thatsYou: 'Das bist du.',
    invitesOnTheirWay: (count) =>
      count === 1
        ? 'Die Einladung ist unterwegs. Sie gilt 14 Tage.'
        : `${n(count)} Einladungen sind unterwegs. Sie gelten 14 Tage.`,
    removeChip: (email) => `${email} entfernen`,
    peopleWithAccess: 'Personen mit Zugriff',
    you: '(du)',
    owner: 'Besitzer',
    sending: 'Einladung wird gesendet…',
    invited: 'Eingeladen',
    invitedTitle: (email) => `An ${email} gesendet. Die Zustellung ist nicht bestätigt.`,
    notSent: 'Einladung konnte nicht gesendet werden',
    resend: 'Erneut senden',
    cancelInvite: 'Einladung zurückziehen',
    removeAccess: 'Zugriff entfernen',
    removeConfirm: (name) => `${name} bekommt keine Änderungen mehr. Die Kopie auf dem eigenen Computer bleibt dort.`,
    roleFor: (name) => `Zugriff für ${name}`,
    stopSharing: 'Teilen beenden',
    stopped: 'Teilen beendet. Der Stapel ist wieder nur auf diesem PC.',
    leave: 'Stapel verlassen',
    left: 'Du hast den Stapel verlassen.',
    onlyOwner: (name) => `Nur ${name} kann ändern, wer Zugriff hat.`,
    lookAtThem: 'Ansehen',
    stopConfirm: `Alle anderen verlieren den Zugriff, und die geteilte Kopie auf ${site} wird gelöscht. Ihre Kopien bleiben auf ihren Computern und ändern sich nicht mehr. Deine bleibt, wie sie ist.`,
    leaveConfirm: 'Er verlässt deine Bibliothek. Seine Datei wird nicht gelöscht, sondern beiseitegelegt: in einen Ordner .retained in deiner Bibliothek.',
    leaveKeep: 'Du bekommst keine Änderungen mehr. Deine Kopie bleibt als dein eigener Stapel mit deinem Fortschritt auf diesem PC.',
    stopping: 'Wird beendet…',
    leaving: 'Wird verlassen…',
    forget: 'Aus der Bibliothek entfernen',
    forgetConfirm: 'Er verlässt deine Bibliothek. Seine Datei wird nicht gelöscht, sondern beiseitegelegt: in einen Ordner .retained in deiner Bibliothek.',
    removed: 'Er ist nicht mehr in deiner Bibliothek.',
    draftsStay: (count, keepCopy) =>
      `${count === 1 ? 'Ein Entwurf von dir bleibt' : `${n(count)} Entwürfe von dir bleiben`} auf diesem PC. Du findest ${count === 1 ? 'ihn' : 'sie'} ${keepCopy ? 'auf der Seite dieses Stapels' : 'in den Einstellungen unter deinem Konto'}.`,
    unsentSend: (count) =>
      count === 1
        ? '1 Änderung an diesem Stapel auf diesem PC ist noch nicht gesendet. Sende sie zuerst.'
        : `${n(count)} Änderungen an diesem Stapel auf diesem PC sind noch nicht gesendet. Sende sie zuerst.`,
    unsentStill: (count) =>
      count === 1
        ? '1 Änderung ist immer noch nicht gesendet. Sende sie erneut oder behalte sie als Entwurf.'
        : `${n(count)} Änderungen sind immer noch nicht gesendet. Sende sie erneut oder behalte sie als Entwürfe.`,
    unsentEnded: (count) =>
      count === 1
        ? '1 Änderung an diesem Stapel auf diesem PC kann nicht mehr gesendet werden, weil dein Zugriff beendet ist. Behalte sie zuerst als Entwurf.'
        : `${n(count)} Änderungen an diesem Stapel auf diesem PC können nicht mehr gesendet werden, weil dein Zugriff beendet ist. Behalte sie zuerst als Entwürfe.`,
    unsentStudy: (count) =>
      count === 1
        ? '1 Änderung an diesem Stapel auf diesem PC kann nicht gesendet werden, weil du diesen Stapel jetzt nur lernen kannst. Behalte sie zuerst als Entwurf.'
        : `${n(count)} Änderungen an diesem Stapel auf diesem PC können nicht gesendet werden, weil du diesen Stapel jetzt nur lernen kannst. Behalte sie zuerst als Entwürfe.`,
    unsentHere: (count) =>
      count === 1
        ? '1 Änderung an diesem Stapel auf diesem PC kann von hier gerade nicht gesendet werden. Behalte sie zuerst als Entwurf.'
        : `${n(count)} Änderungen an diesem Stapel auf diesem PC können von hier gerade nicht gesendet werden. Behalte sie zuerst als Entwürfe.`,
    sendNow: 'Jetzt senden',
    sendAgain: 'Erneut senden',
    sendingHeld: 'Sende, was dieser PC für diesen Stapel hält…',
    keepAsDrafts: 'Als Entwürfe behalten',
    keepingHeld: 'Wird als Entwürfe behalten…',
    commandsLead: (count) =>
      count === 1
        ? 'Diese Änderung kann nicht als Entwurf behalten werden, weil sie keinen Text enthält. Lass sie los, um weiterzumachen, oder brich ab, um sie zu behalten.'
        : `Diese ${n(count)} Änderungen können nicht als Entwürfe behalten werden, weil sie keinen Text enthalten. Lass sie los, um weiterzumachen, oder brich ab, um sie zu behalten.`,
    letThemGo: (count) => (count === 1 ? 'Loslassen' : 'Alle loslassen'),
    copyAsText: 'Als Text kopieren',
    copied: 'Kopiert',
    cmdAddRow: 'Eine Zeile hinzugefügt',
    cmdRemoveRow: 'Eine Zeile entfernt',
    cmdRestoreRow: 'Eine entfernte Zeile wiederhergestellt',
    cmdMoveRow: 'Eine Zeile verschoben',
    cmdField: (field) => `Ein Feld hinzugefügt: ${field}`,
    cmdChoice: (field, value) => `${field} auf „${value}“ gesetzt`,
    cmdPurge: 'Eine entfernte Zeile endgültig gelöscht',
    cmdReset: 'Die Karte wurde von Grund auf neu begonnen',
    keptFiles: (count) =>
      count === 1
        ? 'Eine Kopie seiner Datei wurde in deiner Bibliothek behalten:'
        : `${n(count)} Kopien seiner Datei wurden in deiner Bibliothek behalten:`,
    show: 'Zeigen',
    heldConfirming: (action) =>
      action === 'stop'
        ? `Teilen wird beendet. Das ist abgeschlossen, sobald Fernwick ${site} erreicht.`
        : `Stapel wird verlassen. Das ist abgeschlossen, sobald Fernwick ${site} erreicht.`,
    heldRetaining: (action) => (action === 'stop' ? 'Teilen wird beendet…' : 'Stapel wird verlassen…'),
    heldOpenElsewhere: (action) =>
      action === 'stop'
        ? 'Die Datei dieses Stapels ist in einem anderen Programm geöffnet, daher endet das Teilen, sobald das Programm sie freigibt.'
        : 'Die Datei dieses Stapels ist in einem anderen Programm geöffnet, daher ist das Verlassen abgeschlossen, sobald das Programm sie freigibt.',
    heldPathOccupied: 'Gerade wurde eine andere Datei unter dem Pfad dieses Stapels gespeichert. Sie bleibt erhalten, und Fernwick versucht es erneut.',
    heldIdentity: (action) =>
      action === 'stop'
        ? 'Fernwick kann diesen Bibliotheksordner nicht bestätigen und das Beenden des Teilens daher nicht abschließen. Der Stapel bleibt, wie er ist, und du kannst ihn weiter lernen.'
        : 'Fernwick kann diesen Bibliotheksordner nicht bestätigen und das Verlassen dieses Stapels daher nicht abschließen. Der Stapel bleibt, wie er ist, und du kannst ihn weiter lernen.',
    heldUnsent: (action) =>
      action === 'stop'
        ? 'Das Beenden des Teilens wartet auf diesen PC: Er hält Änderungen oder Entwürfe für diesen Stapel, die bei deiner Wahl nicht mitgezählt wurden. Sieh sie dir an, um abzuschließen.'
        : 'Das Verlassen dieses Stapels wartet auf diesen PC: Er hält Änderungen oder Entwürfe für diesen Stapel, die bei deiner Wahl nicht mitgezählt wurden. Sieh sie dir an, um abzuschließen.',
    sharedWithYou: 'Mit dir geteilt',
    invitedYou: (role) => (role === 'edit' ? ' hat dich zum Bearbeiten eingeladen' : ' hat dich zum Lernen eingeladen'),
    roleLine: (role, inviter) =>
      role === 'edit'
        ? `Du kannst ihn mit ${inviter} bearbeiten. Dein Lernverlauf bleibt auf diesem PC.`
        : 'Du kannst ihn lernen. Änderungen erreichen dich von selbst.',
    join: 'Stapel beitreten',
    joining: 'Wird beigetreten…',
    notNow: 'Nicht jetzt',
    decline: 'Einladung ablehnen',
    joined: (title) => `„${title}“ ist in deiner Bibliothek.`,
    declined: 'Einladung abgelehnt',
    joinNote: 'Beim Beitreten kommt der Stapel in deine Bibliothek. Bis dahin wird nichts in deinen Bibliotheksordner geschrieben.',
    retiredLater: (title, keptFile) =>
      `„${title}“ ist auf diesem PC nicht mehr geteilt.${keptFile ? ' Eine Kopie seiner Datei wurde in deiner Bibliothek behalten.' : ''}`,
    unavailableStatus: 'Nicht verfügbar',
    waitingHint: 'ein geteilter Stapel ohne bestätigte Kopie',
    newInvite: 'Neue Einladung',
    keptDrafts: 'Auf diesem PC behaltene Entwürfe',
    keptDraftsLead: `Text, den du geschrieben hast, während dieser Stapel geteilt war, und der ${site} nie erreicht hat.`,
    keptOn: (text) => `Bei „${text}“`,
    copy: 'Kopieren',
    sharedByYou: (people) =>
      people <= 1 ? 'Von dir geteilt · bisher nur du' : `Von dir geteilt · ${n(people)} Personen haben Zugriff`,
    sharedBy: (name) => `Geteilt von ${name}`,
    youCanStudy: 'Du darfst lernen',
    youCanEdit: 'Du darfst bearbeiten',
    saved: 'Gespeichert',
    saving: 'Wird gespeichert…',
    offline: 'Auf diesem PC gespeichert · wartet auf Abgleich',
    reconnecting: 'Verbindet neu…',
    signedOut: 'Zum Abgleichen anmelden',
    syncError: 'Nicht abgeglichen',
    studyOnly: 'Du kannst diesen Stapel lernen, aber nicht bearbeiten.',
    unavailableLabel: 'Geteilter Stapel',
    unavailableTitle: 'Wartet auf eine bestätigte Kopie',
    unavailableEndedTitle: 'Der Zugriff ist beendet',
    unavailableBody: `Fernwick öffnet diesen Stapel zum Lernen, sobald es eine bestätigte Kopie von ${site} hat. Seine Datei in deiner Bibliothek bleibt, wie sie ist.`,
    unavailableOffline: `Fernwick erreicht ${site} gerade nicht und hat daher noch keine bestätigte Kopie dieses Stapels. Seine Datei in deiner Bibliothek bleibt, wie sie ist.`,
    unavailableSignIn: `Melde dich mit dem Konto an, mit dem er geteilt wurde, damit Fernwick eine bestätigte Kopie von ${site} holen kann. Seine Datei in deiner Bibliothek bleibt, wie sie ist.`,
    unavailableEnded:
      'Dein Zugriff auf diesen geteilten Stapel ist beendet, daher kann Fernwick keine bestätigte Kopie holen. Seine Datei in deiner Bibliothek bleibt, wie sie ist.',
    keptLeftTitle: 'Entwürfe aus verlassenen Stapeln',
    keptLeftLead: `Text, den du in verlassenen geteilten Stapeln geschrieben hast und der ${site} nie erreicht hat. Er bleibt auf diesem PC, bis du ihn loslässt.`,
    keptFrom: (title) => (title === null ? 'Aus einem verlassenen Stapel' : `Aus „${title}“`),
    liveOpening: 'Wird geöffnet…',
    liveKept: 'Von vorher behalten',
    liveKeptConflict: 'Jemand anderes hat hier zuerst geschrieben. Deins:',
    livePutBack: 'Zurücksetzen',
    liveLetGo: 'Loslassen',
    livePeople: 'Bearbeiten auch',
    liveYouElsewhere: 'Du, auf einem anderen Gerät',
    liveSaved: 'Gespeichert',
    liveSaving: 'Wird gespeichert…',
    liveCatchingUp: 'Holt die neueste Fassung nach…',
    liveBusy: 'Der Server ist ausgelastet. Neuer Versuch.',
    liveElsewhere: 'Diese Karte ist für dich noch anderswo offen. Bearbeiten hier wartet, bis das endet.',
    liveLanguageLimit: 'Ein Stapel kann bis zu 16 Antwortsprachen haben.',
    liveDeckFull: 'Der Stapel hat seine Größengrenze erreicht.',
    liveChangeRefused: 'Diese Änderung war nicht möglich.',
    liveChangeAgain: 'Das ist nicht durchgegangen. Versuch es noch einmal.',
    liveListLimit: 'Diese Karte hat so viele Beispiele, wie sie haben kann.',
    appLiveOffline: 'Offline. Du kannst wieder bearbeiten, sobald du zurück bist; was du geschrieben hast, bleibt auf diesem PC.',
    appLiveOtherAccount: 'Jetzt ist ein anderes Konto angemeldet. Schließe diese Karte.',
    appLiveDevices: 'Zu viele Geräte bearbeiten als du. Schließe diese Karte auf einem davon und öffne sie hier erneut.',
    appLiveUpdate: 'Zum Bearbeiten dieser Karte braucht es ein neueres Fernwick. Was du geschrieben hast, bleibt auf diesem PC.',
    appLiveUnavailable: 'Diese Karte kann hier gerade nicht bearbeitet werden. Schließe sie und öffne sie erneut.',
    appLiveDraftsFull: 'Zu viel behaltener Text auf diesem PC. Setze unten einiges zurück oder lass es los.',
    appLiveStorage: 'Dieser PC konnte deine Änderung nicht behalten. Kopiere, was du geschrieben hast, und schließe dann die Karte.',
    webSignInAgain: 'Melde dich erneut an, um weiterzumachen. Hier ist nichts verloren gegangen.',
    webNoLongerEdit: 'Du kannst diesen Stapel jetzt nur lernen, daher kann diese Änderung nicht gespeichert werden. Kopiere sie, wenn du sie brauchst.',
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
