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
