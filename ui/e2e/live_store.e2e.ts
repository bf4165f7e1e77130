// The live store's page ownership as the test host serves it: loading the interface page is a
// page load of the window "main", and a test may call from another webview.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { TestHost } from './harness';

const STALE_PAGE = { code: 'stale-page', message: 'This page no longer owns its live storage requests.' };
const STORAGE = { code: 'storage', message: 'Changes could not be saved on this device.' };

describe('the live store page token', () => {
  let host: TestHost;
  beforeEach(async () => {
    host = await TestHost.start();
  });
  afterEach(async () => {
    await host.stop();
  });

  async function token(): Promise<string> {
    const answer = await host.invoke('live_store_context');
    expect(answer.ok).toBe(true);
    return answer.value as string;
  }

  it('is renewed when the interface page is served', async () => {
    const first = await token();
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    // The token is current: the request reaches the store, which holds no instances yet.
    expect(await host.invoke('live_store', { page: first, method: 'instances', args: ['acc'] })).toEqual({
      ok: true,
      value: [],
    });
    await (await fetch(`${host.origin}/native.html`)).text();
    expect(await host.invoke('live_store', { page: first, method: 'instances', args: ['acc'] })).toEqual({
      ok: false,
      error: STALE_PAGE,
    });
    expect(await token()).not.toBe(first);
  });

  it('belongs to the webview "main" only', async () => {
    const page = await token();
    expect(await host.invoke('live_store_context', {}, 'popup')).toEqual({ ok: false, error: STALE_PAGE });
    expect(await host.invoke('live_store', { page, method: 'instances', args: ['acc'] }, 'popup')).toEqual({
      ok: false,
      error: STALE_PAGE,
    });
  });
});
