// A signed-in learner's language defaults in Chromium against the test host and the service
// double: the record is kept by the real storage thread, and a change the service never answered
// is sent again, unchanged and on the same base, once the window comes back to the front.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { go_to, launch_browser, open_page_at, ServiceDouble, TestHost } from './harness';

const TOKEN = 'tok_0123456789abcdef';
const STORED = JSON.stringify({
  version: 1,
  session: { token: TOKEN, account: { id: 'u1', email: 'ann@example.com', name: 'Ann' } },
});
const CHANGE = { answer_languages: ['ja', 'en'], learning_language: 'ja', custom_languages: {} };

type Status = { state: string; reason?: string };
type Defaults = { status: Status; change(defaults: unknown): Promise<void> };
type Recorded = { method: string; target: string; body: string };

describe('language defaults of a signed-in learner', () => {
  let service: ServiceDouble;
  let host: TestHost;
  let browser: Browser;
  let context: BrowserContext;
  let page: Page;
  let seed_folder: string;

  beforeAll(async () => {
    service = await ServiceDouble.start();
    await service.control('accounts', { id: 'u1', email: 'ann@example.com', name: 'Ann' });
    await service.control('sessions', { token: TOKEN, account: 'u1' });
    seed_folder = mkdtempSync(join(tmpdir(), 'fernwick-seed-'));
    writeFileSync(join(seed_folder, 'session.json'), STORED);
    host = await TestHost.start({}, ['--service', service.url, '--credential-seed', join(seed_folder, 'session.json')]);
    browser = await launch_browser();
    ({ context, page } = await open_page_at(browser, host));
  }, 60_000);

  afterAll(async () => {
    await context?.close();
    await browser?.close();
    await host?.stop();
    await service?.stop();
    rmSync(seed_folder, { recursive: true, force: true });
  });

  const status = () =>
    page.evaluate(() => (window as unknown as { __fernwickApp: { defaults: Defaults } }).__fernwickApp.defaults.status);
  const saves = async () =>
    ((await service.control('requests')) as Recorded[])
      .filter((request) => request.method === 'POST' && request.target === '/api/v1/profile/languages')
      .map((request) => JSON.parse(request.body) as { template: unknown; base: string | null });

  it('sends a change the service never answered again, unchanged, when the window comes to the front', async () => {
    // The empty profile receives this PC's defaults first.
    await expect.poll(status, { timeout: 15_000 }).toEqual({ state: 'synced' });
    const seeded = await saves();
    expect(seeded).toHaveLength(1);

    await service.control('offline', { offline: true });
    await page.evaluate(
      (change) => (window as unknown as { __fernwickApp: { defaults: Defaults } }).__fernwickApp.defaults.change(change),
      CHANGE,
    );
    await expect.poll(async () => (await status()).state, { timeout: 15_000 }).toBe('unsent');
    // The service closed the connection unanswered: the save may have arrived, so it is kept to send again.
    expect(await status()).toEqual({ state: 'unsent', reason: 'unknown' });
    // The settings page says so under the defaults.
    await go_to(page, { name: 'settings' });
    const line = page.locator('.settings-page .defaults-status p');
    expect(await line.textContent()).toBe('Not confirmed by your profile yet. Kept on this PC, and sent again.');

    await service.control('offline', { offline: false });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(status, { timeout: 15_000 }).toEqual({ state: 'synced' });
    await expect.poll(() => line.textContent()).toBe('Saved to your profile, for the app and fernwick.app');
    const sent = (await saves()).slice(1);
    expect(sent.length).toBeGreaterThanOrEqual(2);
    for (const save of sent) expect(save).toEqual({ template: CHANGE, base: expect.stringMatching(/^[0-9a-f-]{36}$/) });
    expect(new Set(sent.map((save) => save.base)).size).toBe(1);
  }, 60_000);
});
