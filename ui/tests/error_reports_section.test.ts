// The settings page's error-report section drawn over a real outbox with memory storage.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { ErrorReportOutbox } from '../src/lib/outbox';
import ErrorReportsSection from '../src/pages/ErrorReportsSection.svelte';
import { FakeBridge, MemoryStorage } from './fake_bridge';

let instance: Record<string, unknown> | null = null;
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
  document.body.replaceChildren();
});

it('lists what waits with its reference and clears it when turned off', async () => {
  const outbox = new ErrorReportOutbox({ surface: 'desktop', release: '0.6.27', origin: 'http://x', storage: new MemoryStorage(), sender: null });
  const bridge = new FakeBridge();
  const app = new AppController({ backend: new NativeBackend(bridge, outbox), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  const reference = outbox.capture({ operation: 'library', code: 'io', kind: 'Error' });
  expect(reference).toMatch(/^FE-[0-9A-F]{12}$/);

  const target = document.body.appendChild(document.createElement('div'));
  instance = mount(ErrorReportsSection, { target, props: { outbox }, context: app_context(app) });
  flushSync();
  expect([...target.querySelectorAll('.reference')].map((element) => element.textContent)).toEqual([reference]);
  expect(target.querySelector('pre')?.textContent).toContain('"operation": "library"');
  const toggle = target.querySelector<HTMLButtonElement>('[role="switch"]')!;
  expect(toggle.getAttribute('aria-checked')).toBe('true');

  toggle.click();
  // The outbox tells its listeners on the next turn.
  await new Promise((done) => setTimeout(done, 0));
  flushSync();
  expect(toggle.getAttribute('aria-checked')).toBe('false');
  expect(target.querySelectorAll('.reference')).toHaveLength(0);
  expect(target.textContent).toContain('Nothing is waiting.');
  expect(outbox.snapshot().waiting).toEqual([]);
});
