// How views reach the application controller: the root view provides it to all of them.
import { getContext } from 'svelte';
import type { AppController } from '../lib/controller.svelte';

const KEY = Symbol('app');

/** The context the root view is mounted with, so that every view finds the controller. */
export function app_context(app: AppController): Map<unknown, unknown> {
  return new Map([[KEY, app]]);
}

export function use_app(): AppController {
  return getContext<AppController>(KEY);
}
