// The account panel of the settings page in Chromium, against the test host and the service
// double: the device code and its countdown, the signed-in account, the offline row, and the
// question asked before signing out with unsent live changes.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { close_context, go_to, launch_browser, ServiceDouble, TestHost } from './harness';

const TOKEN = 'tok_0123456789abcdef';

describe('the account panel', () => {
  let service: ServiceDouble;
  let browser: Browser;
  let host: TestHost | null = null;
  let context: BrowserContext | null = null;
  let seed_folder: string;

  beforeAll(async () => {
    browser = await launch_browser();
    seed_folder = mkdtempSync(join(tmpdir(), 'fernwick-seed-'));
  }, 60_000);

  afterEach(async () => {
    if (context) await close_context(context);
    context = null;
    await host?.stop();
    host = null;
    await service?.stop();
  });

  afterAll(async () => {
    await browser?.close();
    rmSync(seed_folder, { recursive: true, force: true });
  });

  /** A host on a fresh double, signed in as the given account when one is given; `offline`
   * starts it while the double closes every connection. */
  async function start(account: { id: string; email: string; name: string } | null, offline = false): Promise<TestHost> {
    service = await ServiceDouble.start();
    const options = ['--service', service.url];
    if (account) {
      await service.control('accounts', account);
      await service.control('sessions', { token: TOKEN, account: account.id });
      const seed = join(seed_folder, 'session.json');
      writeFileSync(seed, JSON.stringify({ version: 1, session: { token: TOKEN, account } }));
      options.push('--credential-seed', seed);
    }
    if (offline) await service.control('offline', { offline: true });
    host = await TestHost.start({}, options);
    return host;
  }

  async function open_settings(clock = false): Promise<Page> {
    context = await browser.newContext({ locale: 'en-GB', reducedMotion: 'reduce', viewport: { width: 1180, height: 760 } });
    const page = await context.newPage();
    if (clock) await page.clock.install();
    await page.goto(`${host!.origin}/native.html`);
    await go_to(page, { name: 'settings' });
    await page.locator('.account-panel').waitFor();
    return page;
  }

  const panel = (page: Page) => page.locator('.account-panel');
  const group = (page: Page) => panel(page).locator('.content').getAttribute('data-group');

  it('shows the device code with a hyphen and counts its time down to 0:00', async () => {
    await start(null);
    await service.control('device', { device_code: 'device-code-e2e-0123456789', user_code: 'ABCD1234', expires_in: 600, interval: 5 });
    const page = await open_settings(true);
    await expect.poll(() => group(page), { timeout: 10_000 }).toBe('none');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => group(page), { timeout: 10_000 }).toBe('pending');
    expect(await panel(page).locator('.code').textContent()).toBe('ABCD-1234');
    expect(await panel(page).locator('.header-line').textContent()).toBe('Finish in your browser. A B C D 1 2 3 4');

    const expires = await page.evaluate(
      () => (window as unknown as { __fernwickApp: { account: { flow: { expires_at: number } } } }).__fernwickApp.account.flow.expires_at,
    );
    await page.clock.pauseAt(expires - 46_000);
    await page.clock.runFor(1_000);
    await expect.poll(() => panel(page).locator('.countdown').textContent()).toBe('The code works for 0:45');
    await page.clock.runFor(60_000);
    await expect.poll(() => panel(page).locator('.countdown').textContent()).toBe('The code works for 0:00');
    await page.clock.runFor(5_000);
    expect(await panel(page).locator('.countdown').textContent()).toBe('The code works for 0:00');
  }, 60_000);

  it('shows "Signed in" for a name that is the e-mail, and the offline row until checked again', async () => {
    await start({ id: 'u1', email: 'ann@example.com', name: 'ann@example.com' }, true);
    const page = await open_settings();
    await expect.poll(() => panel(page).locator('.offline-row p').textContent(), { timeout: 15_000 }).toBe(
      'Not confirmed with fernwick.app right now. This is the account this PC last signed in with; studying works as always.',
    );
    expect(await panel(page).locator('.name').textContent()).toBe('Signed in');
    expect(await panel(page).locator('.email').textContent()).toBe('ann@example.com');

    await service.control('offline', { offline: false });
    await panel(page).getByRole('button', { name: 'Check again' }).click();
    await expect.poll(() => panel(page).locator('.header-line').textContent(), { timeout: 15_000 }).toBe('ann@example.com');
    expect(await panel(page).locator('.offline-row').count()).toBe(0);
  }, 60_000);

  it('asks before signing out with two unsent changes and an unreadable review summary', async () => {
    await start({ id: 'u1', email: 'ann@example.com', name: 'Ann' });
    const page = await open_settings();
    await expect.poll(() => panel(page).locator('.name').textContent(), { timeout: 15_000 }).toBe('Ann');
    // Two drafts of shared cards kept for the account in the live store.
    const token = (await host!.invoke('live_store_context')).value as string;
    for (const card of ['c1', 'c2']) {
      const draft = { leaf: 'front', text: `Draft of ${card}`, base: 'base', reason: 'refused', automatic: false };
      const kept = await host!.invoke('live_store', { page: token, method: 'keep', args: ['u1', `remote-1/${card}`, draft, 1] });
      expect(kept.ok).toBe(true);
    }

    // A review summary that cannot be read, as after a store fault.
    await page.route('**/__fernwick/invoke/sharing_request', async (route) => {
      const action = (route.request().postDataJSON() as { action?: string } | null)?.action;
      if (action !== 'review-summary') return route.fallback();
      await route.fulfill({ json: { ok: false, error: { code: 'io', message: 'The sharing store could not be read.' } } });
    });

    await page.getByRole('button', { name: 'Sign out' }).click();
    const question = page.getByRole('alertdialog');
    await question.waitFor();
    expect(await question.locator('p').allTextContents()).toEqual([
      '2 changes to shared cards haven’t reached fernwick.app yet.',
      'If you sign out, they stay on this PC until you sign in again with this account.',
      'Whether changes from deck files are still being applied couldn’t be checked.',
      'Signing out keeps them on this PC either way.',
    ]);
    await page.getByRole('button', { name: 'Stay signed in' }).click();
    expect(await question.count()).toBe(0);
    expect((await host!.invoke('account')).value).toMatchObject({ state: 'signed_in' });

    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByRole('button', { name: 'Discard unsent card changes and sign out' }).click();
    await expect.poll(() => group(page), { timeout: 10_000 }).toBe('none');
    await expect.poll(() => page.locator('.toasts .message').allTextContents()).toContain('Signed out.');
    // The unsent work is discarded after the sign-out shows, so it may still be on its way.
    const page_token = (await host!.invoke('live_store_context')).value;
    await expect
      .poll(() => host!.invoke('live_store', { page: page_token, method: 'unsent', args: ['u1'] }), { timeout: 10_000 })
      .toEqual({ ok: true, value: { changes: 0, drafts: 0 } });
  }, 60_000);
});
