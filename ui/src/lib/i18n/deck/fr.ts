// French texts of the deck page, the card viewer, the deck menu and the export sheet.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import { deck_en, type DeckMessages } from './en';

export function deck_fr(): DeckMessages {
  const n = counter('fr-FR');
  const en = counter('en-GB');
  const site = SITE_NAME;
  const cards = (count: number) => `${n(count)} ${count <= 1 ? 'fiche' : 'fiches'}`;
  return {
    page: {
      label: (count) => `Paquet · ${cards(count)}`,
      study: 'Réviser',
      studyCount: (count) => `Réviser ${n(count)}`,
      nothingDue: 'Rien à réviser',
      addCard: 'Ajouter une fiche',
      share: 'Partager',
      reverse: 'Inverser',
      reverseOn: (answer, deck) => `${answer} au recto : vous répondez en ${deck}`,
      reverseOff: (answer, deck) => `Mettre ${answer} au recto et répondre en ${deck}`,
      learned: 'Apprises',
      learning: 'En cours',
      fresh: 'Nouvelles',
      dueNow: 'À revoir',
      direction: (front, back) => `${front} au recto, ${back} à retrouver`,
      progress: 'Progression',
      emptyTitle: 'Aucune fiche',
      emptyText: 'Ajoutez votre première fiche, ou faites-en à partir de vos notes avec votre chat d’IA.',
      search: 'Chercher dans les fiches et les réponses',
      show: 'Afficher',
      all: 'Toutes',
      noMatch: (query) => `Aucune fiche ne correspond à « ${query} ».`,
      statusNew: 'Nouvelle',
      statusDue: 'À revoir',
      waitingLabel: 'Paquet partagé',
      waitingTitle: 'En attente d’une copie confirmée',
      endedTitle: 'L’accès a pris fin',
      waitingSignIn: `Connectez-vous avec le compte avec lequel il a été partagé, pour que Fernwick obtienne une copie confirmée de ${site}. Son fichier dans votre bibliothèque reste tel quel.`,
      waitingEnded: 'Votre accès à ce paquet partagé a pris fin, Fernwick ne peut donc pas obtenir de copie confirmée. Son fichier dans votre bibliothèque reste tel quel.',
      waitingConnection: `Fernwick ne parvient pas à joindre ${site} pour l’instant et n’a donc pas encore de copie confirmée de ce paquet. Son fichier dans votre bibliothèque reste tel quel.`,
      waitingCopy: `Fernwick ouvre ce paquet à la révision dès qu’il a une copie confirmée de ${site}. Son fichier dans votre bibliothèque reste tel quel.`,
      signIn: 'Se connecter',
    },
    viewer: {
      label: (title) => `Fiches de ${title}`,
      untitled: 'Paquet',
      previous: 'Fiche précédente',
      previousTip: 'Précédente · ←',
      next: 'Fiche suivante',
      nextTip: 'Suivante · →',
      turn: 'Retourner',
      edit: 'Modifier',
      delete: 'Supprimer',
      confirm: 'Supprimer cette fiche ?',
      deleted: 'Fiche supprimée',
    },
    menu: {
      trigger: 'Actions du paquet',
      rename: 'Renommer',
      editDetails: 'Modifier les détails…',
      languages: 'Langues…',
      arrange: 'Ordonner les fiches',
      trash: 'Fiches supprimées',
      history: 'Historique des modifications',
      suggestions: 'Suggestions',
      showFile: 'Afficher le fichier',
      importFile: 'Ajouter des fiches depuis un fichier…',
      export: 'Exporter…',
      deleteDeck: 'Supprimer le paquet',
      nameLabel: 'Nom du paquet',
      renamed: 'Paquet renommé',
      deleteTitle: (title) => `Supprimer ${title} ?`,
      deleteText: (file) =>
        `${file} va dans le dossier .deleted de votre bibliothèque. La progression est conservée : remettre le fichier en place rétablit le paquet.`,
      deletedDeck: (title) => `${title} supprimé`,
    },
    export: {
      title: (deck) => `Exporter ${deck}`,
      label: 'Exporter',
      formats: 'Format',
      json: { name: 'Paquet Fernwick', text: 'Tous les champs, tels que l’app les garde : pour un autre ordinateur, ou une sauvegarde.' },
      csv: {
        name: 'Tableur',
        text: 'Une ligne par fiche : recto, verso, lecture, note, exemples et étiquettes, dans une langue de réponse. Opens in Excel.',
      },
      anki: { name: 'Anki', text: 'Une note Basic par fiche. Dans Anki, choisissez Fichier → Importer.' },
      answerLanguage: 'Langue de réponse',
      coverage: (have, total) => `${en(have)} sur ${en(total)} fiches`,
      incomplete: 'Chaque fiche doit avoir une réponse dans la langue exportée.',
      details: 'Ajouter la lecture, la note et les exemples au verso',
      cardsOnly: 'Fiches seulement : votre historique de révision reste dans Fernwick.',
      formula: 'Un texte qui commence comme une formule reçoit une apostrophe, pour qu’Excel l’affiche comme texte.',
      tags: 'Les espaces des étiquettes deviennent des tirets bas, comme l’attendent les tableurs et Anki.',
      run: 'Exporter…',
      saved: (file, count) => `${file} enregistré · ${cards(count)}`,
      showInFolder: 'Afficher dans le dossier',
    },
    // The agents page is not translated yet: its English texts stand in.
    agents: deck_en.agents,
  };
}
