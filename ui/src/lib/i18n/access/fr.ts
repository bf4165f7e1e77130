// French texts of access requests.
import type { AccessMessages } from './en';

export function access_fr(): AccessMessages {
  return {
    problems: {
      unknown: 'Impossible de charger l’état de l’accès. Réessayez.',
      unconfirmed: 'Aucune confirmation reçue. « Réessayer » envoie exactement la même demande.',
      gone: 'Ce lien ou ce compte n’est plus disponible ici. Rouvrez la page.',
      changed: 'Cette demande a changé. Actualisez pour voir son état actuel.',
      capacity: 'Une limite de membres des decks partagés est atteinte. Libérez une place avant d’approuver.',
      signedOut: 'Reconnectez-vous pour gérer l’accès.',
      denied: 'Vous n’avez plus le droit de gérer l’accès ici.',
      limit: 'Les demandes sont limitées. Attendez avant de réessayer.',
      invalid: 'Vérifiez votre nom, puis réessayez.',
    },
    titles: {
      member: 'Vous avez accès',
      pending: 'Demande envoyée',
      declined: 'Demande refusée',
      withdrawn: 'Demande retirée',
      expired: 'Demande expirée',
      'access-ended': 'L’accès a pris fin',
      none: 'Demander l’accès',
    },
    leadMember: 'Ce deck partagé est dans votre bibliothèque.',
    leadPending: 'Le propriétaire peut maintenant examiner votre demande. Inutile de la renvoyer.',
    leadRestricted:
      'Ce deck est restreint. Son contenu reste privé jusqu’à ce que le propriétaire approuve votre demande.',
    openDeck: 'Ouvrir le deck',
    expires: 'La demande expire',
    withdraw: 'Retirer la demande',
    displayName: 'Votre nom affiché',
    signedInEmail: 'Adresse e-mail connectée',
    disclosure:
      'Le propriétaire verra ce nom et cette adresse. S’il approuve, le deck partagé sera ajouté à la bibliothèque de votre compte.',
    requestAfter: 'Vous pourrez redemander après le',
    requestAccess: 'Demander l’accès',
    requestAgain: 'Redemander',
    changeConfirmed: 'Modification confirmée.',
    loading: 'Chargement…',
    tryAgain: 'Réessayer',
    checkStatus: 'Vérifier l’état',
    switchAccount: 'Changer de compte',
    reviewRequest: 'Examiner la demande',
    reviewRequestOf: (name) => `Examiner la demande : ${name}`,
    accessRequests: 'Demandes d’accès',
    decisionConfirmed: 'Décision confirmée.',
    disclosed:
      'Cette personne a choisi de vous communiquer son nom et son adresse. L’approbation ajoute ce deck à sa bibliothèque.',
    accessToGive: 'Accès à donner',
    approve: 'Approuver l’accès',
    decline: 'Refuser la demande',
    back: 'Retour aux demandes',
    empty: 'Aucune demande en attente.',
    copyLink: 'Copier le lien restreint',
    linkHelp: 'Ce lien ne donne pas accès. Les personnes se connectent et vous demandent de les ajouter.',
    linkCopied: 'Lien copié',
    copyBelow: 'Copiez le lien ci-dessous.',
  };
}
