// The kit pages of an end-to-end run, built once before the first test file: building them takes
// seconds, and several files open them. Each file serves them from this one build (see
// KitServer.start); the build goes with the run.
import { rmSync } from 'node:fs';
import { build_kit_pages, KIT_PAGES } from './kit_server';

export default async function build_run_kit_pages(): Promise<() => void> {
  const folder = await build_kit_pages();
  process.env[KIT_PAGES] = folder;
  return () => rmSync(folder, { recursive: true, force: true });
}
