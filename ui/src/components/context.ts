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

/** Whether the learner or the system asked for less motion; animations then take no time. */
export function reduced_motion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}
