// French texts of the sharing screens.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { SharingMessages } from './en';

export function sharing_fr(): SharingMessages {
  const n = counter('fr-FR');
  const site = SITE_NAME;
  return {
    cards: (count) => `${n(count)} ${count <= 1 ? 'fiche' : 'fiches'}`,
    fileDiffers: 'Le fichier de ce paquet a été modifié en dehors de Fernwick : il est laissé tel quel et n’est pas mis à jour.',
    fileOpenElsewhere: 'Le fichier de ce paquet est utilisé par un autre programme. Il sera mis à jour dès que ce programme le libère.',
    fileIdentity: 'Fernwick ne peut pas confirmer ce dossier de bibliothèque, donc il ne met pas à jour le fichier de ce paquet.',
    fileCleanup: 'Une ancienne copie du fichier de ce paquet n’a pas encore pu être retirée, donc le fichier n’est pas mis à jour.',
    fileCleanupHere: (kept) =>
      `Une ancienne copie du fichier de ce paquet est gardée dans ${kept}. Le fichier n’est pas mis à jour tant que cette copie y est.`,
    fileError: (detail) => `Le fichier de ce paquet n’a pas pu être mis à jour : ${detail}`,
    fileUnaffected: 'Étudier et modifier dans Fernwick n’en sont pas affectés.',
    share: 'Partager',
    shareTitle: (title) => `Partager « ${title} »`,
    close: 'Fermer',
    done: 'Terminé',
    cancel: 'Annuler',
    signInTitle: 'Connectez-vous pour partager',
    signInBody:
      'Le partage demande un compte, pour que les personnes invitées sachent que c’est vous. Vos paquets et votre historique d’étude restent sur ce PC jusqu’à ce que vous partagiez un paquet.',
    signIn: 'Se connecter',
    finishInBrowser: 'Terminez dans votre navigateur',
    finishBody: `Vérifiez que ${site} affiche ce code, puis choisissez Se connecter.`,
    startLabel: 'Commencer le partage',
    othersSeeYou: 'Les autres vous verront comme',
    nameLabel: 'Nom visible par les autres',
    nameHint: 'Dans les invitations et la liste des personnes.',
    factUpload: `Partager envoie ce paquet sur ${site}.`,
    factUploadSub: (count) =>
      count === 0
        ? 'Il n’a pas encore de fiches ; celles que vous ajoutez suivront.'
        : count === 1
          ? 'Sa fiche unique, avec ses mots, notes et exemples.'
          : `Ses ${n(count)} fiches, avec leurs mots, notes et exemples.`,
    factPrivate: 'Votre historique d’étude reste sur ce PC.',
    factPrivateSub: 'Personne avec qui vous partagez ne voit vos réponses ni vos progrès.',
    factNobody: 'Personne ne peut l’ouvrir avant que vous l’invitiez.',
    factNobodySub: 'Vous choisissez chaque personne, et si elle étudie ou modifie.',
    start: 'Partager',
    uploading: 'Envoi…',
    sharedNow: 'Partagé. Personne ne peut l’ouvrir avant que vous l’invitiez.',
    invitePeople: 'Inviter des personnes',
    addByEmail: 'Ajouter des personnes par e-mail',
    invite: 'Inviter',
    canStudy: 'Peut étudier',
    canEdit: 'Peut modifier',
    studyHelp: 'Étudie le paquet et reçoit chaque mise à jour.',
    editHelp: 'Modifie les fiches avec vous. Ne peut ni inviter ni changer les accès.',
    badEmail: (example) => `Saisissez une adresse e-mail, comme ${example}.`,
    alreadyIn: (email) => `${email} a déjà accès.`,
    thatsYou: 'C’est vous.',
    invitesOnTheirWay: (count) =>
      count === 1
        ? 'L’invitation est en route. Elle est valable 14 jours.'
        : `${n(count)} invitations sont en route. Elles sont valables 14 jours.`,
    removeChip: (email) => `Retirer ${email}`,
    peopleWithAccess: 'Personnes ayant accès',
    you: '(vous)',
    owner: 'Propriétaire',
    sending: 'Envoi de l’invitation…',
    invited: 'Invité',
    invitedTitle: (email) => `Envoyée à ${email}. La remise n’est pas confirmée.`,
    notSent: 'L’invitation n’a pas pu être envoyée',
    resend: 'Renvoyer',
    cancelInvite: 'Annuler l’invitation',
    removeAccess: 'Retirer l’accès',
    removeConfirm: (name) => `${name} ne reçoit plus les modifications. La copie déjà sur son ordinateur y reste.`,
    roleFor: (name) => `Accès de ${name}`,
    stopSharing: 'Arrêter le partage',
    stopped: 'Partage arrêté. Le paquet n’est de nouveau que sur ce PC.',
    leave: 'Quitter le paquet',
    left: 'Vous avez quitté le paquet.',
    onlyOwner: (name) => `Seul·e ${name} peut changer qui a accès.`,
    lookAtThem: 'Les voir',
    stopConfirm: `Tous les autres perdent l’accès, et la copie partagée sur ${site} est supprimée. Leurs copies restent sur leurs ordinateurs et ne changent plus. La vôtre reste telle quelle.`,
    leaveConfirm: 'Il quitte votre bibliothèque. Son fichier n’est pas supprimé : il est mis de côté, dans un dossier .retained de votre bibliothèque.',
    leaveKeep: 'Vous ne recevez plus les modifications. Votre copie reste sur ce PC comme votre propre paquet, avec vos progrès.',
    stopping: 'Arrêt…',
    leaving: 'Départ…',
    forget: 'Retirer de la bibliothèque',
    forgetConfirm: 'Il quitte votre bibliothèque. Son fichier n’est pas supprimé : il est mis de côté, dans un dossier .retained de votre bibliothèque.',
    removed: 'Il n’est plus dans votre bibliothèque.',
    draftsStay: (count, keepCopy) =>
      `${count === 1 ? 'Un de vos brouillons reste' : `${n(count)} de vos brouillons restent`} sur ce PC. Vous ${count === 1 ? 'le' : 'les'} trouverez ${keepCopy ? 'sur la page de ce paquet' : 'dans les Réglages, sous votre compte'}.`,
    unsentSend: (count) =>
      count === 1
        ? '1 modification de ce paquet sur ce PC n’a pas encore été envoyée. Envoyez-la d’abord.'
        : `${n(count)} modifications de ce paquet sur ce PC n’ont pas encore été envoyées. Envoyez-les d’abord.`,
    unsentStill: (count) =>
      count === 1
        ? '1 modification n’a toujours pas été envoyée. Renvoyez-la, ou gardez-la comme brouillon.'
        : `${n(count)} modifications n’ont toujours pas été envoyées. Renvoyez-les, ou gardez-les comme brouillons.`,
    unsentEnded: (count) =>
      count === 1
        ? '1 modification de ce paquet sur ce PC ne peut plus être envoyée, car votre accès a pris fin. Gardez-la d’abord comme brouillon.'
        : `${n(count)} modifications de ce paquet sur ce PC ne peuvent plus être envoyées, car votre accès a pris fin. Gardez-les d’abord comme brouillons.`,
    unsentStudy: (count) =>
      count === 1
        ? '1 modification de ce paquet sur ce PC ne peut pas être envoyée, car vous pouvez seulement étudier ce paquet maintenant. Gardez-la d’abord comme brouillon.'
        : `${n(count)} modifications de ce paquet sur ce PC ne peuvent pas être envoyées, car vous pouvez seulement étudier ce paquet maintenant. Gardez-les d’abord comme brouillons.`,
    unsentHere: (count) =>
      count === 1
        ? '1 modification de ce paquet sur ce PC ne peut pas être envoyée d’ici pour le moment. Gardez-la d’abord comme brouillon.'
        : `${n(count)} modifications de ce paquet sur ce PC ne peuvent pas être envoyées d’ici pour le moment. Gardez-les d’abord comme brouillons.`,
    sendNow: 'Envoyer maintenant',
    sendAgain: 'Renvoyer',
    sendingHeld: 'Envoi de ce que ce PC garde pour ce paquet…',
    keepAsDrafts: 'Garder comme brouillons',
    keepingHeld: 'Mise de côté comme brouillons…',
    commandsLead: (count) =>
      count === 1
        ? 'Cette modification ne peut pas être gardée comme brouillon, car elle ne contient pas de texte. Laissez-la pour continuer, ou annulez pour la garder.'
        : `Ces ${n(count)} modifications ne peuvent pas être gardées comme brouillons, car elles ne contiennent pas de texte. Laissez-les pour continuer, ou annulez pour les garder.`,
    letThemGo: (count) => (count === 1 ? 'La laisser' : 'Les laisser'),
    copyAsText: 'Copier en texte',
    copied: 'Copié',
    cmdAddRow: 'Une ligne ajoutée',
    cmdRemoveRow: 'Une ligne retirée',
    cmdRestoreRow: 'Une ligne retirée rétablie',
    cmdMoveRow: 'Une ligne déplacée',
    cmdField: (field) => `Un champ ajouté : ${field}`,
    cmdChoice: (field, value) => `${field} réglé sur « ${value} »`,
    cmdPurge: 'Une ligne retirée effacée définitivement',
    cmdReset: 'La fiche est repartie de zéro',
    keptFiles: (count) =>
      count === 1
        ? 'Une copie de son fichier a été gardée dans votre bibliothèque :'
        : `${n(count)} copies de son fichier ont été gardées dans votre bibliothèque :`,
    show: 'Afficher',
    heldConfirming: (action) =>
      action === 'stop'
        ? `Arrêt du partage. Il se termine dès que Fernwick joint ${site}.`
        : `Départ de ce paquet. Il se termine dès que Fernwick joint ${site}.`,
    heldRetaining: (action) => (action === 'stop' ? 'Arrêt du partage…' : 'Départ de ce paquet…'),
    heldOpenElsewhere: (action) =>
      action === 'stop'
        ? 'Le fichier de ce paquet est ouvert dans un autre programme : l’arrêt du partage se termine dès que ce programme le libère.'
        : 'Le fichier de ce paquet est ouvert dans un autre programme : le départ se termine dès que ce programme le libère.',
    heldPathOccupied: 'Un autre fichier vient d’être enregistré à l’emplacement de ce paquet. Il est gardé, et Fernwick réessaie.',
    heldIdentity: (action) =>
      action === 'stop'
        ? 'Fernwick ne peut pas confirmer ce dossier de bibliothèque, donc il ne peut pas terminer l’arrêt du partage. Le paquet reste tel quel, et vous pouvez toujours l’étudier.'
        : 'Fernwick ne peut pas confirmer ce dossier de bibliothèque, donc il ne peut pas terminer le départ de ce paquet. Le paquet reste tel quel, et vous pouvez toujours l’étudier.',
    heldUnsent: (action) =>
      action === 'stop'
        ? 'L’arrêt du partage attend ce PC : il garde des modifications ou brouillons de ce paquet qui n’étaient pas comptés quand vous avez choisi. Voyez-les pour terminer.'
        : 'Le départ de ce paquet attend ce PC : il garde des modifications ou brouillons de ce paquet qui n’étaient pas comptés quand vous avez choisi. Voyez-les pour terminer.',
    sharedWithYou: 'Partagés avec vous',
    invitedYou: (role) => (role === 'edit' ? ' vous invite à modifier' : ' vous invite à étudier'),
    roleLine: (role, inviter) =>
      role === 'edit'
        ? `Vous pourrez le modifier avec ${inviter}. Votre historique d’étude reste sur ce PC.`
        : 'Vous pourrez l’étudier. Les modifications vous arrivent d’elles-mêmes.',
    join: 'Rejoindre le paquet',
    joining: 'Connexion au paquet…',
    notNow: 'Pas maintenant',
    decline: 'Refuser l’invitation',
    joined: (title) => `« ${title} » est dans votre bibliothèque.`,
    declined: 'Invitation refusée',
    joinNote: 'Rejoindre ajoute le paquet à votre bibliothèque. D’ici là, rien n’est écrit dans votre dossier de bibliothèque.',
    retiredLater: (title, keptFile) =>
      `« ${title} » n’est plus partagé sur ce PC.${keptFile ? ' Une copie de son fichier a été gardée dans votre bibliothèque.' : ''}`,
    unavailableStatus: 'Indisponible',
    waitingHint: 'un paquet partagé sans copie confirmée',
    newInvite: 'Nouvelle invitation',
    keptDrafts: 'Brouillons gardés sur ce PC',
    keptDraftsLead: `Du texte écrit pendant que ce paquet était partagé et qui n’a jamais atteint ${site}.`,
    keptOn: (text) => `Sur « ${text} »`,
    copy: 'Copier',
    sharedByYou: (people) =>
      people <= 1 ? 'Partagé par vous · vous seul pour l’instant' : `Partagé par vous · ${n(people)} personnes y ont accès`,
    sharedBy: (name) => `Partagé par ${name}`,
    youCanStudy: 'Vous pouvez étudier',
    youCanEdit: 'Vous pouvez modifier',
    saved: 'Enregistré',
    saving: 'Enregistrement…',
    offline: 'Enregistré sur ce PC · en attente de synchronisation',
    reconnecting: 'Reconnexion…',
    signedOut: 'Connectez-vous pour synchroniser',
    syncError: 'Non synchronisé',
    studyOnly: 'Vous pouvez étudier ce paquet, mais pas le modifier.',
    unavailableLabel: 'Paquet partagé',
    unavailableTitle: 'En attente d’une copie confirmée',
    unavailableEndedTitle: 'L’accès a pris fin',
    unavailableBody: `Fernwick ouvre ce paquet à l’étude dès qu’il a une copie confirmée de ${site}. Son fichier dans votre bibliothèque est laissé tel quel.`,
    unavailableOffline: `Fernwick ne peut pas joindre ${site} pour le moment, il n’a donc pas encore de copie confirmée de ce paquet. Son fichier dans votre bibliothèque est laissé tel quel.`,
    unavailableSignIn: `Connectez-vous avec le compte avec lequel il a été partagé, pour que Fernwick obtienne une copie confirmée de ${site}. Son fichier dans votre bibliothèque est laissé tel quel.`,
    unavailableEnded:
      'Votre accès à ce paquet partagé a pris fin, Fernwick ne peut donc pas obtenir de copie confirmée. Son fichier dans votre bibliothèque est laissé tel quel.',
    keptLeftTitle: 'Brouillons des paquets quittés',
    keptLeftLead: `Du texte écrit dans des paquets partagés que vous avez quittés et qui n’a jamais atteint ${site}. Il reste sur ce PC jusqu’à ce que vous le laissiez.`,
    keptFrom: (title) => (title === null ? 'D’un paquet que vous avez quitté' : `De « ${title} »`),
    liveOpening: 'Ouverture…',
    liveKept: 'Gardé d’avant',
    liveKeptConflict: 'Quelqu’un d’autre a écrit ici en premier. Le vôtre :',
    livePutBack: 'Remettre',
    liveLetGo: 'Laisser',
    livePeople: 'Modifient aussi',
    liveYouElsewhere: 'Vous, sur un autre appareil',
    liveSaved: 'Enregistré',
    liveSaving: 'Enregistrement…',
    liveCatchingUp: 'Mise à jour vers la dernière version…',
    liveBusy: 'Le serveur est occupé. Nouvel essai.',
    liveElsewhere: 'Cette fiche est encore ouverte pour vous ailleurs. La modification ici attend que cela se termine.',
    liveLanguageLimit: 'Un paquet peut avoir jusqu’à 16 langues de réponse.',
    liveDeckFull: 'Le paquet a atteint sa taille maximale.',
    liveChangeRefused: 'Cette modification n’a pas pu être faite.',
    liveChangeAgain: 'Cela n’est pas passé. Réessayez.',
    liveListLimit: 'Cette fiche a autant d’exemples qu’elle peut en avoir.',
    appLiveOffline: 'Hors ligne. Vous pourrez modifier de nouveau à votre retour ; ce que vous avez écrit est gardé sur ce PC.',
    appLiveOtherAccount: 'Un autre compte est connecté maintenant. Fermez cette fiche.',
    appLiveDevices: 'Trop d’appareils modifient en votre nom. Fermez cette fiche sur l’un d’eux, puis rouvrez-la ici.',
    appLiveUpdate: 'Cette fiche demande un Fernwick plus récent pour être modifiée. Ce que vous avez écrit est gardé sur ce PC.',
    appLiveUnavailable: 'Cette fiche ne peut pas être modifiée ici pour le moment. Fermez-la et rouvrez-la.',
    appLiveDraftsFull: 'Trop de texte gardé sur ce PC. Remettez-en ou laissez-en une partie ci-dessous.',
    appLiveStorage: 'Ce PC n’a pas pu garder votre modification. Copiez ce que vous avez écrit, puis fermez la fiche.',
    webSignInAgain: 'Reconnectez-vous pour continuer. Rien n’a été perdu ici.',
    webNoLongerEdit: 'Vous pouvez seulement étudier ce paquet maintenant, donc cette modification ne peut pas être enregistrée. Copiez-la si vous en avez besoin.',
    fileSync: {
      section: 'Sur ce PC',
      title: 'Partager les modifications de ce fichier',
      explain:
        'Tant que Fernwick est ouvert, les fiches nouvelles et modifiées de ce fichier peuvent être partagées automatiquement. Les fiches supprimées et celles modifiées par quelqu’un d’autre attendent votre examen.',
      scope: 'Réglé pour ce PC et ce compte uniquement.',
      where: (file) => `Dans votre dossier de bibliothèque : ${file}`,
      status: {
        watching: 'Surveillance des modifications du fichier',
        checking: 'Vérification du fichier…',
        sharing: 'Partage des modifications…',
        review: 'Des modifications attendent votre examen',
        paused: 'En pause pour l’instant. Rien n’est perdu dans le fichier.',
      },
      pausedSignIn: 'En pause jusqu’à ce que vous vous connectiez avec le compte qui a rejoint ce paquet.',
      pausedRole: 'En pause : vous pouvez seulement étudier ce paquet maintenant.',
      pausedServer: `En pause : ${site} ne peut pas accepter de modifications venant de fichiers pour le moment.`,
      shared: (count) => (count <= 1 ? `${n(count)} modification partagée` : `${n(count)} modifications partagées`),
      seeChanges: 'Voir les modifications',
      changed: 'Ceci a été modifié sur ce PC entre-temps. C’est affiché tel que c’est maintenant.',
      signInToChange: 'Connectez-vous avec le compte qui a rejoint ce paquet pour modifier ceci.',
    },
  };
}
