// Mounting components in the unit tests: each one goes into a fresh element of the page, and
// after every test all of them are unmounted and the page is emptied.
import { afterEach } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

let mounted: Record<string, unknown>[] = [];

afterEach(() => {
  for (const instance of mounted) unmount(instance);
  mounted = [];
  document.body.replaceChildren();
});

/** Lets the given number of timer rounds pass, then applies the pending updates. */
export async function settle(rounds = 8): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

type MountArguments = Parameters<typeof mount>;

/**
 * Mounts the component into a fresh element of the page, or into the given one; it is unmounted
 * after the test.
 */
export function mount_component(
  component: MountArguments[0],
  options: Omit<MountArguments[1], 'target'> & { target?: HTMLElement },
) {
  const target = options.target ?? document.body.appendChild(document.createElement('div'));
  const instance = mount(component, { ...options, target } as MountArguments[1]);
  mounted.push(instance);
  return { target, instance };
}

/** Unmounts the component before the end of the test. */
export function unmount_component(instance: Record<string, unknown>): void {
  unmount(instance);
  mounted = mounted.filter((entry) => entry !== instance);
}
