// French texts of the settings page and its account panel.
import { SITE_NAME } from '../../site';
import { counter } from '../counts';
import type { SettingsMessages } from './en';

export function settings_fr(): SettingsMessages {
  const n = counter('fr-FR');
  const site = SITE_NAME;
  return {
    title: 'Réglages',
    opensInBrowser: 'S’ouvre dans votre navigateur',
    languages: {
      title: 'Langues',
      interface: 'Langue de l’interface',
      interfaceHint: 'Menus et messages. Les cartes restent dans les langues où elles sont écrites.',
      askForAnother: 'Demander une autre langue',
      sameAsSystem: (name) => `Comme le système (${name})`,
      answers: 'Langues de réponse par défaut',
      answersHint: 'Pour les nouveaux paquets. Les paquets existants ne changent pas.',
      yourLanguages: 'Vos langues',
      remove: 'Retirer',
      learning: 'Langue à apprendre par défaut',
      learningHint: 'Seulement pour les nouveaux paquets de langue.',
      none: 'Aucune',
    },
    studying: {
      title: 'Étude',
      newPerDay: 'Nouvelles cartes par jour',
      newPerDayHint: 'Pour tous les paquets. Les révisions des cartes que vous connaissez ne sont jamais limitées.',
      fewer: 'Moins',
      more: 'Plus',
      retention: 'Rappel visé',
      retentionHint: 'À quel point vous voulez être sûr quand une carte revient. Plus haut veut dire plus de révisions.',
      memory: 'Modèle de mémoire',
      fitted: (answers, date) =>
        `Ajusté sur ${n(answers)} de vos réponses le ${date}, et réajusté au fil de votre étude.`,
      standardHint: 'Part de l’apprenant moyen et s’ajuste à vos réponses au fil de votre étude.',
      personal: 'Personnel',
      standard: 'Standard',
      dayStarts: 'Un nouveau jour commence à',
      dayStartsHint: 'Étudier après minuit compte encore pour la veille.',
      dayStartsLabel: 'Le jour commence à',
    },
    cards: {
      title: 'Cartes',
      greeting: 'Salutation',
      greetingHint: 'Dire bonjour sur Aujourd’hui dans la langue de la plupart de vos paquets, quand il existe une salutation.',
      romanization: 'Romanisation',
      romanizationHint: 'Afficher la lecture en lettres latines au dos d’une carte.',
      readAloud: 'Lecture à voix haute',
      readAloudHint: 'Lire le recto d’une carte dans sa langue quand elle est retournée.',
      needsVoice: (language) => `Il faut une voix ${language} dans les réglages vocaux du système.`,
    },
    display: {
      title: 'Affichage',
      reduceMotion: 'Réduire les animations',
      reduceMotionHint:
        'Le ciel et la lumière sur les cartes restent immobiles, et cartes et pages changent d’un coup. Sur cet appareil seulement.',
      systemReduced: 'Le système a désactivé les effets d’animation, les animations restent donc réduites.',
      notKept: 'Cet appareil n’a pas gardé ce choix. Il dure jusqu’à la fermeture de Fernwick.',
    },
    library: {
      title: 'Bibliothèque',
      folder: 'Dossier',
      cantOpen: (problem) => `Impossible de l’ouvrir : ${problem}`,
      open: 'Ouvrir',
      change: 'Changer…',
    },
    keyboard: {
      title: 'Clavier',
      turn: 'Retourner la carte',
      undo: 'Annuler la dernière réponse',
      translation: 'Changer de traduction',
      listen: 'Écouter',
      edit: 'Modifier la carte',
      end: 'Terminer la session',
      newCard: 'Nouvelle carte',
      nextLanguage: 'Langue suivante, en écrivant une carte',
      search: 'Chercher dans un paquet',
    },
    legal: {
      title: 'Mentions',
      privacy: 'Confidentialité',
      terms: 'Conditions',
      notice: 'Mentions légales',
    },
    account: {
      title: 'Compte',
      copied: 'Copié',
      opening: 'Ouverture de votre navigateur…',
      finish: 'Terminez dans votre navigateur',
      checkCode: `Vérifiez que ${site} affiche ce code dans votre navigateur, puis choisissez Connecter.`,
      copy: 'Copier',
      copyFailed: 'Le code n’a pas pu être copié. Saisissez-le plutôt.',
      codeWorksFor: (time) => `Le code est valable encore ${time}`,
      openInBrowser: 'Ouvrir dans le navigateur',
      cancel: 'Annuler',
      browserFine: `Le navigateur ne s’est pas ouvert ? Allez sur ${site}/connect et saisissez le code.`,
      checking: 'Vérification de votre compte…',
      signedIn: 'Connecté',
      manage: 'Gérer en ligne',
      signOut: 'Se déconnecter',
      offline: `Non confirmé par ${site} pour le moment. C’est le dernier compte connecté sur ce PC ; l’étude fonctionne comme d’habitude.`,
      checkAgain: 'Vérifier à nouveau',
      notSignedIn: 'Non connecté',
      optional: 'Facultatif. Votre historique d’étude reste sur ce PC dans tous les cas, et vos cartes aussi tant que vous ne partagez pas de paquet.',
      signIn: 'Se connecter',
      signInFine: `Votre navigateur ouvre ${site}, où vous vous connectez avec Google ou un code par e-mail.`,
      unsentUnknown: 'Impossible de vérifier si des modifications de cartes partagées attendent encore d’être envoyées.',
      keptEitherWay: 'En vous déconnectant, elles restent sur ce PC dans tous les cas.',
      unsent: (count) =>
        count === 1
          ? `1 modification d’une carte partagée n’a pas encore atteint ${site}.`
          : `${n(count)} modifications de cartes partagées n’ont pas encore atteint ${site}.`,
      unsentStay: 'Si vous vous déconnectez, elles restent sur ce PC jusqu’à votre prochaine connexion avec ce compte.',
      reviewsUnknown: 'Impossible de vérifier si des modifications venant de fichiers de paquet sont encore en cours d’application.',
      reviewsPending: 'Des modifications venant de fichiers de paquet sont encore en cours d’application.',
      reviewsStopped: `Des modifications venant de fichiers de paquet ont été arrêtées avant que ${site} les confirme ; on ne sait donc pas si elles ont été appliquées.`,
      reviewsBoth: `Des modifications venant de fichiers de paquet sont encore en cours d’application, et d’autres ont été arrêtées avant que ${site} les confirme.`,
      reviewsKept:
        'En vous déconnectant, elles restent sur ce PC avec les copies de leurs fichiers. Vous les retrouverez sous Modifications appliquées depuis des fichiers, dans les Réglages, en vous reconnectant avec ce compte.',
      stay: 'Rester connecté',
      discardThem: 'Les abandonner et se déconnecter',
      discardUnsent: 'Abandonner les modifications de cartes non envoyées et se déconnecter',
    },
  };
}
