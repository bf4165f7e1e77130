// French texts of a shared deck's deleted cards.
import { counter } from '../counts';
import type { TrashMessages } from './en';

export function trash_fr(): TrashMessages {
  const n = counter('fr-FR');
  return {
    title: 'Cartes supprimées',
    lead: 'Restaurez une carte pour tous les membres de ce paquet. Les cartes supprimées sont conservées 30 jours.',
    full: 'L’espace de récupération est plein. Restaurez ou supprimez définitivement des cartes avant d’en supprimer d’autres.',
    empty: 'Aucune carte supprimée à récupérer.',
    availableUntil: 'Disponible jusqu’au',
    previousPage: 'Page précédente',
    nextPage: 'Page suivante',
    page: (page) => `Page ${n(page)}`,
    reviewAll: 'Examiner la suppression définitive',
    backToCards: '← Retour aux cartes',
    deleted: 'Supprimée',
    deletedUnknown: 'Date de suppression indisponible',
    deletedBy: 'Supprimée par',
    draft: 'Ceci est le dernier aperçu valide. La restauration récupère aussi les modifications inachevées.',
    answerLanguage: 'Langue des réponses',
    cardPreview: 'Aperçu de la carte',
    deletePermanently: 'Supprimer définitivement',
    tryAgain: 'Réessayer',
    restore: 'Restaurer la carte',
    refresh: 'Actualiser la liste',
    close: 'Fermer',
    review: {
      title: 'Supprimer définitivement ces cartes ?',
      lead: 'Cela supprime les copies récupérables et les modifications inachevées. C’est irréversible. Les copies enregistrées ailleurs ne sont pas concernées.',
      selected: 'Cartes sélectionnées',
      onlyThese:
        'Seules les cartes de cette sélection seront supprimées. Les cartes supprimées après l’ouverture de cet examen ne sont pas incluses.',
      newest: 'Cette sélection contient les 10 000 cartes les plus récentes, pas toute la collection.',
      keep: 'Garder les cartes',
    },
    status: {
      loading: 'Chargement…',
      'signed-out': 'Reconnectez-vous pour récupérer des cartes.',
      unsent: 'Aucune confirmation reçue. « Réessayer » envoie exactement la même demande.',
      unknown: 'Impossible de charger ces cartes. Réessayez.',
      conflict: 'Une ou plusieurs cartes ont changé ou expiré. Actualisez la liste et vérifiez à nouveau.',
      denied: 'Vous n’avez plus l’autorisation de récupérer des cartes dans ce paquet.',
      gone: 'Ce paquet ou ce compte a changé. Fermez-le et rouvrez-le.',
      wait: 'Patientez un instant, puis réessayez.',
      invalid: 'La demande n’a pas été acceptée. Actualisez la liste et vérifiez à nouveau.',
      failed: 'Impossible de charger ces cartes. Réessayez.',
    },
    results: {
      restored: 'Carte restaurée.',
      refreshing: 'Carte restaurée. La copie de ce PC se met à jour.',
      'changed-again': 'Restauration confirmée. Cette carte a depuis été supprimée à nouveau.',
      purged: 'Copies récupérables sélectionnées supprimées.',
    },
    closing: {
      title: 'Fermer',
      text: 'Cette demande peut encore être appliquée. Fermer ne l’annule pas, et vous ne pourrez plus la renvoyer depuis cette fenêtre après l’avoir fermée.',
      keep: 'Garder ouvert',
      anyway: 'Fermer quand même',
    },
  };
}
