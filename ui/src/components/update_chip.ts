// The update chip's text and label from the update state: shown while a new version is available,
// downloading or ready, once the library view has arrived.
import type { AppController } from '../lib/controller.svelte';

/** The chip's text and label, or null when no chip shows. */
export function update_chip(app: AppController): { text: string; label: string } | null {
  const update = app.update;
  if (!update?.release || !app.library) return null;
  const words = app.m.updates;
  const texts: Record<string, string> = {
    available: words.chipAvailable,
    downloading: words.chipDownloading,
    ready: words.chipReady,
  };
  const text = texts[update.state];
  if (!text) return null;
  return { text, label: `${text}: ${words.product(update.release.version)}` };
}
