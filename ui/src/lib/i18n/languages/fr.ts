// French texts of the language controls and of the language defaults' status.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { LanguageMessages } from './en';

export function languages_fr(): LanguageMessages {
  const n = counter('fr-FR');
  const site = SITE_NAME;
  return {
    search: 'Rechercher une langue',
    nameIt: 'Nommer la langue',
    inDeck: 'Dans ce paquet',
    yours: 'Vos langues',
    chosen: 'Choisies',
    suggested: 'Suggestions',
    all: 'Toutes les langues',
    added: 'Ajoutée',
    custom: 'Personnalisée',
    unnamed: 'Langue sans nom',
    from: (deck) => `de ${deck}`,
    count: (count) => (count <= 1 ? `${n(count)} langue` : `${n(count)} langues`),
    none: (text) => `Aucune langue nommée « ${text} ».`,
    noneHint: (text) => `Aucune langue nommée « ${text} ». Pour l’ajouter comme la vôtre, utilisez le bouton sous la liste.`,
    addCustom: 'Ajouter une langue personnalisée…',
    addNamed: (text) => `Ajouter « ${text} » comme langue personnalisée`,
    add: 'Ajouter une langue',
    first: 'Mettre en premier',
    remove: 'Retirer',
    removeFromNew: 'Retirer des nouvelles fiches',
    kept: 'Les traductions existantes sont conservées.',
    keepOne: 'Gardez au moins une langue.',
    full: 'Jusqu’à 16 langues.',
    inDeckCards: 'Déjà dans les fiches de ce paquet',
    options: (name) => `${name} : options`,
    sync: {
      synced: `Enregistré dans votre profil, pour l’app et ${site}`,
      saving: 'Enregistrement dans votre profil…',
      unsentOffline: `Pas encore enregistré dans votre profil : ${site} est injoignable. Conservé sur ce PC.`,
      unsentUnknown: 'Pas encore confirmé par votre profil. Conservé sur ce PC et renvoyé.',
      failed: 'Votre profil n’a pas accepté ce changement. Voici ses réglages.',
      unchecked: 'Votre profil n’a pas pu être vérifié. Les nouveaux paquets utilisent les réglages de ce PC.',
      unkeptWrite: 'Ce PC n’a pas pu conserver le changement, il n’a donc pas été envoyé à votre profil.',
      unkeptRead: 'Ce PC n’a pas pu lire ce qu’il gardait pour votre profil, rien n’est donc envoyé d’ici.',
      differs: 'Votre profil et ce PC ont des réglages différents pour les nouveaux paquets.',
      conflict: 'Vos réglages ont été modifiés sur un autre appareil.',
      conflictUnread: `Vos réglages ont été modifiés sur un autre appareil. Ils s’afficheront ici dès que ${site} sera joignable.`,
      sendAgain: 'Renvoyer',
      checkAgain: 'Vérifier à nouveau',
      tryAgain: 'Réessayer',
      replaceKept: 'Remplacer ce qui était gardé',
      useProfile: 'Utiliser les réglages du profil',
      saveDevice: 'Enregistrer ceux de ce PC dans le profil',
      useThose: 'Utiliser ceux-là',
      keepMine: 'Garder les miens',
    },
  };
}
