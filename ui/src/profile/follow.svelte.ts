// Keeps the profile-photo service in step with the rest of the page: the signed-in account and
// its session, "profile-changed", the sharing and library revisions, and "profile-wake" when the
// learner comes back to the window.
import { untrack } from 'svelte';
import type { AppController } from '../lib/controller.svelte';

const WAKE_SPACING_MS = 1_000;

/** Starts following; answers the function that stops it. */
export function follow_photos(app: AppController, now: () => number = Date.now): () => void {
  const photos = app.photos;
  let stopped = false;
  const stops: (() => void)[] = [];

  stops.push(
    $effect.root(() => {
      $effect(() => {
        const [account, session] = [app.accountId, app.accountSession];
        untrack(() => photos.follow(account, session));
      });
      let sharing: number | null = null;
      $effect(() => {
        const revision = app.sharingRevision;
        if (sharing !== null && revision !== sharing) untrack(() => photos.sweep());
        sharing = revision;
      });
      let library: number | null = null;
      $effect(() => {
        const revision = app.revision;
        if (library !== null && revision !== library) untrack(() => photos.changed());
        library = revision;
      });
    }),
  );

  app.backend
    .onProfileChange((payload) => {
      if (!stopped) photos.hinted(payload);
    })
    .then(
      (stop) => (stopped ? stop() : stops.push(stop)),
      () => {},
    );

  let lastWake = -Infinity;
  const wake = () => {
    if (document.visibilityState !== 'visible') return;
    const at = now();
    if (at - lastWake < WAKE_SPACING_MS && at >= lastWake) return;
    lastWake = at;
    app.backend.wakeProfiles().catch(() => {});
  };
  window.addEventListener('online', wake);
  window.addEventListener('focus', wake);
  document.addEventListener('visibilitychange', wake);
  stops.push(() => {
    window.removeEventListener('online', wake);
    window.removeEventListener('focus', wake);
    document.removeEventListener('visibilitychange', wake);
    photos.dispose();
  });

  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}
