// French texts of file reviews.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { ReviewMessages } from './en';

export function review_fr(): ReviewMessages {
  const n = counter('fr-FR');
  const site = SITE_NAME;
  const changes = (count: number) => `${n(count)} ${count <= 1 ? 'modification' : 'modifications'}`;
  const nothing = 'Rien n’a été appliqué.';
  const stale = 'Cette comparaison n’est plus à jour. Comparez à nouveau.';
  return {
    reviewFile: 'Examiner les modifications',
    reviewEarlier: 'Examiner cette copie',
    title: (title) => `Modifications du fichier · ${title}`,
    close: 'Fermer',
    comparing: `Comparaison du fichier avec ${site}…`,
    summary: (count) =>
      count === 0 ? 'Rien à appliquer' : `${changes(count)} dans le fichier`,
    chosen: (count) => (count <= 1 ? `${n(count)} choisie` : `${n(count)} choisies`),
    noBase: 'Il n’y a pas de version antérieure de ce fichier à comparer, donc rien n’est choisi pour vous. Choisissez ce qu’il faut appliquer.',
    apart: (parts) => `Le fichier modifie aussi ${parts}. Cela ne s’applique pas d’ici.`,
    partMetadata: 'le nom, la langue ou la description du paquet',
    partFormat: 'son format',
    partOrder: 'l’ordre de ses fiches',
    partDirection: 'le sens d’étude, que chacun choisit',
    change: { add: 'Nouvelle', edit: 'Modifiée', remove: 'Supprimée' },
    noFront: 'Une fiche sans recto',
    conflict: `Modifiée aussi sur ${site}`,
    conflictAdded: `Une fiche avec cet identifiant a été ajoutée sur ${site}`,
    unknownBase: 'Aucune version antérieure à comparer',
    alreadyThere: 'Déjà dans le paquet partagé',
    alreadyRemoved: 'Déjà supprimée',
    blocked: {
      deleted: `Supprimée sur ${site}`,
      'live-draft': `En cours de modification sur ${site}`,
      format: 'Nécessite un format de paquet plus récent',
      language: 'Écrite pour une autre langue de recto',
      'card-size': 'Trop grande pour être partagée',
    },
    choose: (front) => `Appliquer « ${front} »`,
    chooseAll: 'Tout choisir',
    chooseNone: 'Ne rien choisir',
    more: 'Afficher plus',
    pick: 'Choisissez une modification pour la voir.',
    before: 'Avant',
    inFile: 'Dans le fichier',
    onServer: `Sur ${site}`,
    absent: 'Absente',
    same: 'Comme dans le fichier',
    fieldWords: 'Mots',
    fieldPattern: 'Structure',
    fieldLiteral: 'Littéralement',
    fieldTags: 'Étiquettes',
    fieldReverse: 'Sens',
    reverseOn: 'Réponse au recto',
    reverseOff: 'Recto d’abord',
    apply: (count) => `Appliquer ${changes(count)}`,
    chooseSome: 'Choisissez ce qu’il faut appliquer',
    readOnly: 'Vous pouvez étudier ce paquet, donc les modifications de son fichier ne peuvent pas être appliquées.',
    ready: 'Préparation…',
    sending: (count) => `Application de ${changes(count)}…`,
    waiting: `En attente de la confirmation de ${site}. Fernwick continue d’essayer.`,
    tryNow: 'Réessayer maintenant',
    refreshing: 'Appliqué. Mise à jour de la copie de ce PC…',
    complete: (count) =>
      count === 1
        ? 'Appliqué. La modification est dans le paquet partagé.'
        : count === 2
          ? 'Appliqué. Les deux modifications sont dans le paquet partagé.'
          : `Appliqué. Les ${n(count)} modifications sont dans le paquet partagé.`,
    compareAgain: 'Comparer à nouveau',
    nothingSent: 'Rien n’a été envoyé.',
    openSettings: 'Ouvrir les réglages',
    ok: 'D’accord',
    cancel: 'Annuler',
    stop: 'Arrêter d’essayer…',
    stopConfirm: `Fernwick arrête d’envoyer ces modifications. Une requête déjà envoyée peut encore atteindre ${site} et les appliquer.`,
    keepTrying: 'Continuer d’essayer',
    stopNow: 'Arrêter d’essayer',
    unconfirmed: `Arrêté. Ces modifications ont peut-être été appliquées, ou pas : une requête déjà envoyée peut encore atteindre ${site}. La copie du fichier reste sur ce PC.`,
    refused: {
      REVIEW_CONFLICT: `Certaines de ces fiches ont changé sur ${site} depuis la comparaison. ${nothing}`,
      REVIEW_BLOCKED: `${site} n’a pas pu accepter certaines de ces fiches. ${nothing}`,
      REVIEW_PREPARATION_LIMIT: `Trop de modifications à appliquer d’un coup. ${nothing} Choisissez-en moins.`,
      REVIEW_TOO_LARGE: `Ces modifications sont trop volumineuses pour un seul envoi. ${nothing} Choisissez-en moins.`,
      DECK_SIZE_LIMIT: `Ensemble, ces modifications rendraient le paquet trop grand pour être partagé. ${nothing} Choisissez-en moins.`,
      REVIEW_IDENTITY_CHANGED: `Le format ou la langue du paquet a changé sur ${site}. ${nothing}`,
      REVIEW_REVISION_LIMIT: `Ce paquet partagé ne peut plus accepter de modifications. ${nothing}`,
      ACCESS_DENIED: `Vous ne pouvez plus modifier ce paquet. ${nothing}`,
      PERMISSION_DENIED: `Vous ne pouvez plus modifier ce paquet. ${nothing}`,
      NOT_FOUND: `${site} n’accepte pas encore les modifications venant de fichiers. ${nothing}`,
    },
    refusedOther: `${site} n’a pas accepté ces modifications. ${nothing}`,
    tooManyLanguages: (count, limit) =>
      `Ensemble, ces modifications utiliseraient ${n(count)} langues de réponse, et un paquet partagé en contient ${n(limit)}. ${nothing}`,
    tooManyCards: (count, limit) =>
      `Ensemble, ces modifications feraient ${n(count)} fiches, et un paquet partagé en contient ${n(limit)}. ${nothing}`,
    cardReason: {
      changed: 'modifiée depuis la comparaison',
      deleted: `supprimée sur ${site}`,
      'live-draft': `en cours de modification sur ${site}`,
      'live-limit': 'historique de modifications trop long à remplacer',
      'invalid-result': 'ne donnerait pas une fiche valide',
      'preparation-failed': 'préparation trop longue',
    },
    selection: {
      empty: 'Choisissez ce qu’il faut appliquer.',
      duplicate: stale,
      unknown: stale,
      unavailable: 'Une des modifications choisies ne peut plus être appliquée. Comparez à nouveau.',
      'too-large': 'Ensemble, ces modifications rendraient le paquet trop grand pour être partagé. Choisissez-en moins.',
      'invalid-result': 'Ensemble, ces modifications ne donneraient pas un paquet valide. Choisissez-en moins.',
    },
    selectionLanguages: (count) =>
      `Ensemble, ces modifications utiliseraient ${n(count)} langues de réponse, et un paquet partagé en contient 16. Choisissez-en moins.`,
    selectionCards: (count) =>
      `Ensemble, ces modifications feraient ${n(count)} fiches, et un paquet partagé en contient ${n(10_000)}. Choisissez-en moins.`,
    unsentChanges: (count) =>
      count === 1
        ? `1 modification de ce paquet sur ce PC n’a pas encore atteint ${site}. Appliquez quand ce sera fait.`
        : `${n(count)} modifications de ce paquet sur ce PC n’ont pas encore atteint ${site}. Appliquez quand ce sera fait.`,
    unsentDrafts: (count) =>
      count === 1
        ? 'Ce PC garde un brouillon dans une fiche de ce paquet. Remettez-le ou abandonnez-le d’abord.'
        : `Ce PC garde ${n(count)} brouillons dans les fiches de ce paquet. Remettez-les ou abandonnez-les d’abord.`,
    pending: 'Des modifications de ce fichier sont encore en cours d’application. Réessayez une fois confirmées.',
    expired: stale,
    storageFull:
      'Ce PC garde autant de modifications venant de fichiers qu’il le peut. Oubliez les plus anciennes dans les réglages, sous Modifications appliquées depuis des fichiers.',
    unreadable: 'Le fichier ne peut pas être lu comme un paquet :',
    earlierUnreadable: 'La version antérieure ne peut pas être lue comme un paquet :',
    busy: 'Fernwick est occupé par un autre examen ou une synchronisation. Réessayez dans un instant.',
    deckApplying: 'Application des modifications du fichier de ce paquet…',
    deckWaiting: `Les modifications du fichier de ce paquet attendent la confirmation de ${site}. Fernwick continue d’essayer.`,
    deckRefreshing: 'Les modifications du fichier de ce paquet sont appliquées. Mise à jour de la copie de ce PC…',
    editingWaits: 'La modification attend leur confirmation.',
    deckApplied: (count) =>
      count === 1
        ? 'Une modification du fichier de ce paquet a été appliquée. Elle est dans le paquet partagé.'
        : `${n(count)} modifications du fichier de ce paquet ont été appliquées. Elles sont dans le paquet partagé.`,
    deckRefused: `Les modifications du fichier de ce paquet n’ont pas été appliquées : ${site} ne les a pas acceptées.`,
    deckUnconfirmed: `Fernwick a arrêté d’envoyer les modifications du fichier de ce paquet. Elles ont peut-être été appliquées, ou pas : une requête déjà envoyée peut encore atteindre ${site}. La copie du fichier est gardée dans les réglages.`,
    historyTitle: 'Modifications appliquées depuis des fichiers',
    historyLead: 'Chaque modification appliquée depuis le fichier d’un paquet partagé garde sur ce PC une copie de ce fichier tel qu’il était.',
    historyEarlier: 'Un ancien dossier de bibliothèque',
    historyState: {
      ready: 'Préparation',
      confirming: `En attente de ${site}`,
      refreshing: 'Appliqué, mise à jour',
      complete: 'Appliqué',
      refused: 'Non appliqué',
      cancelled: 'Non envoyé',
      unconfirmed: 'Arrêté, non confirmé',
    },
    historyChanges: changes,
    exportCopy: 'Exporter la copie gardée…',
    exported: (file) => `${file} enregistré`,
    forget: 'Oublier',
    forgetConfirm:
      'La copie du fichier gardée avec elle est supprimée de ce PC. C’est peut-être la seule copie de ce que le fichier contenait alors : exportez-la d’abord si vous en avez besoin. Le fichier lui-même n’est pas modifié.',
    forgetAll: (count) => `Oublier tout ce qui est terminé (${n(count)})`,
    forgetAllConfirm: (count) =>
      count === 1
        ? 'La copie du fichier gardée avec elle est supprimée de ce PC. C’est peut-être la seule copie de ce que le fichier contenait alors. Le fichier lui-même n’est pas modifié.'
        : `Les copies des fichiers gardées avec ces ${n(count)} modifications sont supprimées de ce PC. Ce sont peut-être les seules copies de ce que ces fichiers contenaient alors. Les fichiers eux-mêmes ne sont pas modifiés.`,
    forgetCount: (count) => (count === 1 ? 'L’oublier' : `En oublier ${n(count)}`),
  };
}
