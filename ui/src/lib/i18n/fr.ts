// French. Counts of 0 and 1 take the singular.
import { SITE_NAME } from '../site';
import { counter } from './counts';
import type { Messages } from './en';

/** The French table, built the first time French is the interface language. */
export function fr(): Messages {
  const n = counter('fr-FR');
  const site = SITE_NAME;
  return {
    locale: 'fr',
    time: {
      dateLocale: 'fr-FR',
      now: 'maintenant',
      inMinutes: (m) => `dans ${n(m)} min`,
      inHours: (h) => `dans ${n(h)} h`,
      inDays: (d) => (d <= 1 ? `dans ${n(d)} jour` : `dans ${n(d)} jours`),
      inLater: (interval) => `dans ${interval}`,
      seconds: (s) => `${n(s)} s`,
      minutes: (m) => `${n(m)} min`,
      hours: (h, m) => (m === 0 ? `${n(h)} h` : `${n(h)} h ${n(m)} min`),
      days: (d) => (d <= 1 ? `${n(d)} jour` : `${n(d)} jours`),
      tomorrowShort: 'Demain',
    },
    nav: {
      label: 'Bibliothèque',
      today: 'Aujourd’hui',
      decks: 'Paquets',
      newDeck: 'Nouveau paquet',
      due: (count) => `${n(count)} à revoir`,
      noDecks: 'Aucun paquet pour l’instant.',
      broken: 'Ce fichier comporte des problèmes',
      folderUnavailable: 'Dossier de la bibliothèque indisponible',
      agents: 'Créer avec l’IA',
      settings: 'Réglages',
    },
    errors: {
      conflict: 'La fiche a changé depuis son ouverture. Rouvrez-la pour voir la modification.',
      'not-found': 'Ce paquet ou cette fiche n’existe plus.',
      invalid: 'Ceci ne respecte pas le format des paquets. Vérifiez ce que vous avez saisi, puis réessayez.',
      'broken-deck':
        'Le fichier du paquet contient des erreurs, l’app ne le modifiera donc pas. Ouvrez-le depuis la barre latérale pour les voir.',
      io: 'Un fichier n’a pas pu être lu ou écrit. Vérifiez que le dossier de la bibliothèque existe et qu’il est accessible en écriture.',
      busy: 'La dernière modification est encore en cours. Réessayez dans un instant.',
      cancelled: 'Annulé.',
      offline: `${site} est injoignable. Vérifiez votre connexion, puis réessayez.`,
      server: `${site} a rencontré un problème. Réessayez dans un instant.`,
      'invalid-response': `${site} a envoyé une réponse que l’app n’a pas pu lire. Réessayez dans un instant.`,
      unauthorized: 'Connectez-vous pour utiliser les paquets partagés.',
      'rate-limited': 'Trop de demandes à la fois. Patientez un instant, puis réessayez.',
      'access-removed': 'Vous n’avez plus accès à ce paquet partagé. Votre copie reste sur ce PC.',
      'wrong-account': 'Il faut un autre compte. Connectez-vous avec celui avec lequel il a été partagé.',
      'permission-denied': 'Vous n’avez pas l’autorisation de modifier ceci dans ce paquet.',
      'live-draft': `Cette fiche a une modification en cours sur ${site}, la vôtre n’a donc pas été enregistrée. Réessayez une fois qu’elle y sera terminée.`,
      'shared-deck': 'Les paquets partagés ne peuvent pas être modifiés ainsi.',
      'shared-unavailable': `Ce paquet partagé ne peut pas être ouvert sans une copie confirmée par ${site}.`,
      'unsent-changes':
        'Ce PC contient encore des modifications ou des brouillons de ce paquet qui n’ont pas été comptés. Rien n’a été envoyé ni modifié.',
      'leaving-deck': 'Ce paquet est en train d’être quitté ou arrêté, il ne peut donc pas être modifié pour l’instant.',
      'retirement-conflict':
        'Ce paquet a changé juste avant la fin du partage, rien n’a donc pris fin. Consultez la dernière version, puis réessayez.',
      'review-pending':
        'Des modifications issues du fichier de ce paquet sont encore en cours d’application, il ne peut donc pas être modifié maintenant. Il le pourra une fois qu’elles seront confirmées.',
      'review-unknown': `On ne sait pas encore si les modifications issues du fichier de ce paquet sont parvenues à ${site}, cette action est donc impossible pour l’instant.`,
      'review-storage-full':
        'Ce PC conserve déjà autant de relectures appliquées que possible, aucune nouvelle ne peut donc être appliquée.',
      'review-expired': 'Cette comparaison n’est plus à jour. Comparez de nouveau le fichier.',
      'review-selection': 'Les modifications choisies ne peuvent pas être appliquées ensemble. Choisissez-en moins.',
      'invalid-file': 'Le fichier ne peut pas être lu comme un paquet.',
      'confirmation-required':
        'Il s’agit peut-être de la seule copie, votre confirmation est donc nécessaire d’abord. Rien n’a été supprimé.',
      'language-limit':
        'Un paquet peut contenir jusqu’à 16 langues, et celui-ci est plein. Écrivez dans une langue qu’il contient déjà, ou retirez-en une d’abord.',
      'custom-name':
        'Cette langue personnalisée a besoin d’un autre nom : un nom ni vide, ni trop long, ni déjà utilisé dans ce paquet.',
      'update-required':
        'Les langues de ce paquet nécessitent une version plus récente de Fernwick. Mettez-le à jour, puis réessayez. Rien n’a été modifié.',
      'credential-storage':
        'Le système n’a pas pu conserver votre connexion en sécurité sur ce PC, vous n’êtes donc pas connecté. Vos fiches ne sont pas concernées.',
      browser: `Votre navigateur n’a pas pu être ouvert. Allez sur ${site}/connect dans n’importe quel navigateur et saisissez le code affiché ici.`,
      expired: 'Le code a expiré avant d’être confirmé. Reconnectez-vous pour en obtenir un nouveau.',
      denied: 'La connexion a été annulée dans le navigateur.',
      'update-signature': `Le téléchargement n’a pas passé la vérification de signature, rien n’a donc été installé. Réessayez, ou téléchargez Fernwick sur ${site}.`,
      'update-install': `Le programme d’installation n’a pas pu être lancé. Réessayez, ou téléchargez Fernwick sur ${site}.`,
      'update-disabled': 'Les mises à jour sont désactivées dans cette version.',
      unknown: 'Fernwick n’a pas pu confirmer que cela a fonctionné. Réessayez.',
      internal: 'Fernwick a rencontré une erreur interne. Redémarrez-le, puis réessayez.',
    },
    settingsNotSaved: (explanation) => `Impossible d’enregistrer les réglages : ${explanation}`,
    inEnglish: 'En anglais',
    untitledDeck: 'Paquet',
    chrome: {
      minimize: 'Réduire',
      maximize: 'Agrandir',
      restore: 'Restaurer',
      close: 'Fermer',
      preview: (name) => `${name} (aperçu)`,
      previewOnly: (name) => `${name} · aperçu uniquement`,
      translation: 'Traduction',
      failed: 'La bibliothèque n’a pas pu être ouverte',
      chooseFolder: 'Choisir un autre dossier',
    },
    keys: { ctrl: 'Ctrl', space: 'Espace', enter: 'Entrée', esc: 'Échap', alt: 'Alt' },
    common: { cancel: 'Annuler', save: 'Enregistrer', done: 'Terminé', delete: 'Supprimer', close: 'Fermer' },
    account: {
      signedOut: 'Déconnecté.',
      signedOutHere:
        'Déconnecté sur ce PC. La fin de la session sur le serveur n’a pas pu être confirmée ; elle se terminera d’elle-même sous 30 jours.',
      signOutFailed: 'La connexion enregistrée n’a pas pu être retirée de ce PC. Réessayez.',
      discardFailed:
        'Les modifications non envoyées n’ont pas pu être retirées de ce PC. Elles y restent jusqu’à votre prochaine connexion.',
      errors: {
        offline: `${site} est injoignable. Vérifiez votre connexion Internet, puis réessayez.`,
        server: 'Le serveur Fernwick n’a pas pu traiter la demande. Réessayez dans une minute.',
        'invalid-response': 'Le serveur a envoyé une réponse que l’app n’a pas comprise. Réessayez plus tard.',
        unauthorized: 'Votre connexion sur ce PC a expiré. Reconnectez-vous.',
        'rate-limited': 'Trop de tentatives en peu de temps. Patientez une minute, puis réessayez.',
        'credential-storage':
          'Le système n’a pas pu conserver votre connexion en sécurité sur ce PC, vous n’êtes donc pas connecté. Vos fiches ne sont pas concernées.',
        browser: `Votre navigateur n’a pas pu être ouvert. Allez sur ${site}/connect dans n’importe quel navigateur et saisissez le code affiché ici.`,
        expired: 'Le code a expiré avant d’être confirmé. Reconnectez-vous pour en obtenir un nouveau.',
        denied: 'La connexion a été annulée dans le navigateur.',
        cancelled: 'La connexion a été annulée.',
        busy: 'La dernière demande liée au compte est encore en cours. Réessayez dans quelques secondes.',
        unknown: 'La connexion n’a pas fonctionné. Réessayez.',
      },
    },
    sharedLink: {
      deferred: 'Votre lien partagé s’ouvrira quand vous aurez terminé ici.',
      readFailed: 'Impossible de lire le lien depuis votre navigateur. Copiez-le et utilisez « Ouvrir un lien partagé ».',
      ackFailed: 'Le lien s’est ouvert, mais il n’a pas pu être retiré des liens en attente de l’app.',
    },
    transfer: {
      dropWhileEditing: 'Enregistrez ou fermez la fiche en cours de rédaction, puis déposez de nouveau le fichier.',
    },
    updates: {
      title: 'Mises à jour',
      off: 'Les mises à jour sont désactivées dans cette version.',
      automatic: 'Recherche les nouvelles versions de lui-même.',
      upToDate: 'À jour.',
      checkedToday: (time) => `À jour, vérifié aujourd’hui à ${time}.`,
      checkedOn: (date) => `À jour, vérifié le ${date}.`,
      checking: 'Recherche de mises à jour…',
      available: (version) => `La version ${version} est disponible.`,
      downloading: (version) => `Téléchargement de la version ${version}`,
      ready: (version) => `La version ${version} est prête. Redémarrez Fernwick pour l’utiliser.`,
      restartingToUpdate: 'Redémarrage pour la mise à jour…',
      updatedTo: (version) => `Mis à jour vers la ${version}`,
      updatedFrom: (version) => `Mis à jour depuis la ${version}`,
      checkNow: 'Vérifier maintenant',
      seeUpdate: 'Voir la mise à jour',
      chipAvailable: 'Mise à jour disponible',
      chipDownloading: 'Téléchargement de la mise à jour',
      chipReady: 'Mise à jour prête',
      ackFailed: 'Fernwick n’a pas pu noter que vous avez vu ceci, cela s’affichera donc de nouveau.',
      stillBusy: 'Fernwick est encore en train d’enregistrer ou de vérifier quelque chose. Réessayez dans un instant.',
      editsNotSaved:
        'Certaines modifications partagées n’ont pas pu être enregistrées. Le redémarrage a été annulé pour les protéger.',
      label: 'Mise à jour',
      product: (version) => (version === null ? 'Fernwick' : `Fernwick ${version}`),
      later: 'Plus tard',
      download: 'Télécharger',
      downloadSize: (size) => `Télécharger · ${size}`,
      of: (received, total) => `${received} sur ${total}`,
      goesOn: 'Le téléchargement continue si vous fermez cette fenêtre.',
      cancelDownload: 'Annuler le téléchargement',
      close: 'Fermer',
      restarting: 'Redémarrage…',
      restartNote:
        'Fernwick se ferme et se rouvre dans la nouvelle version. Toutes vos réponses sont déjà enregistrées.',
      restart: 'Redémarrer pour mettre à jour',
      whatsNew: 'Nouveautés',
      noNotes: 'Cette version est arrivée sans notes.',
      megabytes: (amount) => `${amount} Mo`,
      done: 'Terminé',
      errors: {
        offline: `${site} est injoignable. Vérifiez votre connexion, puis réessayez.`,
        server: 'Le serveur de mises à jour n’a pas pu traiter la demande. Réessayez plus tard.',
        'invalid-response': 'Le serveur de mises à jour a envoyé une réponse que l’app n’a pas comprise. Réessayez plus tard.',
        'update-signature': `Le téléchargement n’a pas passé la vérification de signature, rien n’a donc été installé. Réessayez, ou téléchargez Fernwick sur ${site}.`,
        io: 'La mise à jour n’a pas pu être enregistrée sur ce PC. Vérifiez qu’il reste de la place sur le disque, puis réessayez.',
        'update-install': `Le programme d’installation n’a pas pu être lancé. Réessayez, ou téléchargez Fernwick sur ${site}.`,
        busy: 'La dernière étape de la mise à jour est encore en cours. Réessayez dans un instant.',
        'update-disabled': 'Les mises à jour sont désactivées dans cette version.',
        unknown: 'La mise à jour n’a pas fonctionné. Réessayez.',
      },
    },
  };
}
