// The share panel in Chromium against the real native side: a local deck's sharing view read
// through the sharing actions while no account is signed in, a pending sign-in's code and the
// panel closing when the library folder moves, an owner who shares a deck and invites someone, and
// an invitee who joins, the last two against the service double's scripted answers.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { basic_cards, go_to, launch_browser, make_data_folder, open_page_at, ServiceDouble, TestHost, with_app } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

describe('the share panel', () => {
  it('asks a signed-out learner to sign in before sharing a local deck, and closes on Cancel', async () => {
    await with_app(browser, { decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(2) }] }, async (page) => {
      await go_to(page, { name: 'deck', id: 'd' });
      await page.getByRole('button', { name: 'Share', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Sign in to share' });
      await dialog.waitFor();
      await dialog
        .getByText('Sharing needs an account, so the people you invite know it’s you.', { exact: false })
        .waitFor();
      const buttons = dialog.locator('footer button');
      expect((await buttons.allTextContents()).map((text) => text.trim())).toEqual(['Cancel', 'Sign in']);
      await buttons.first().click();
      await dialog.waitFor({ state: 'detached' });
      // The deck page shows no sharing block for a deck that is not shared.
      expect(await page.locator('[data-deck-sharing]').count()).toBe(0);
    });
  });
});

/** A signed-in account at the service double and a credential seed file for a host. */
async function seeded_account(
  service: ServiceDouble,
  account: { id: string; email: string; name: string },
  token: string,
): Promise<{ options: string[]; remove: () => void }> {
  await service.control('accounts', account);
  await service.control('sessions', { token, account: account.id });
  const seed = mkdtempSync(join(tmpdir(), 'fernwick-seed-'));
  writeFileSync(join(seed, 'session.json'), JSON.stringify({ version: 1, session: { token, account } }));
  return {
    options: ['--credential-seed', join(seed, 'session.json')],
    remove: () => rmSync(seed, { recursive: true, force: true }),
  };
}

/** Answers `route` of the service double with `value` as JSON. */
async function script(service: ServiceDouble, route: string, value: unknown, extra: Record<string, unknown> = {}) {
  await service.control('script', {
    route,
    status: 200,
    headers: [['content-type', 'application/json']],
    body: JSON.stringify(value),
    ...extra,
  });
}

/** A test host on the service double, its page on the deck page of "Verbs" (deck "d"). */
async function on_service(
  service: ServiceDouble,
  options: string[],
  body: (page: Page, host: TestHost) => Promise<void>,
): Promise<void> {
  const { data } = make_data_folder({ decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(2) }] });
  const host = await TestHost.launch(data, ['--service', service.url, ...options]);
  const { context, page, errors } = await open_page_at(browser, host);
  try {
    await page.locator('[data-page="today"]').waitFor();
    await go_to(page, { name: 'deck', id: 'd' });
    await body(page, host);
    expect(errors).toEqual([]);
  } finally {
    await context.close();
    await host.stop();
  }
}

describe('the share panel on the service double', () => {
  let service: ServiceDouble;
  beforeAll(async () => {
    service = await ServiceDouble.start();
  });
  afterAll(async () => {
    await service.stop();
  });

  it('shows a pending sign-in code split by an en dash, and closes when the library folder moves', async () => {
    await service.control('reset');
    await service.control('device', {
      device_code: 'device-code-e2e-0123456789',
      user_code: 'WDJB-MJHT',
      expires_in: 600,
      interval: 5,
    });
    await on_service(service, [], async (page, host) => {
      await page.getByRole('button', { name: 'Share', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Sign in to share' });
      await dialog.locator('footer button', { hasText: 'Sign in' }).click();
      await expect.poll(() => dialog.locator('[data-share-code]').textContent()).toBe('WDJB\u2013MJHT');
      await dialog.getByText('Finish in your browser').waitFor();
      expect((await dialog.locator('footer button').allTextContents()).map((text) => text.trim())).toEqual(['Cancel']);

      const elsewhere = join(host.data, 'elsewhere');
      mkdirSync(elsewhere);
      const settings = (await host.invoke('settings')).value as Record<string, unknown>;
      expect(await host.invoke('save_settings', { settings: { ...settings, library: elsewhere } })).toMatchObject({ ok: true });
      await dialog.waitFor({ state: 'detached' });
    });
  });

  it('lets the owner share a deck and invite an editor', async () => {
    const REMOTE = '7d3f4a52-1b6e-4c0a-9f2d-5e8a9b0c1d2e';
    const ann = { id: 'u1', name: 'Ann', photo: null };
    const view = (invites: unknown[]) => ({
      state: 'shared',
      role: 'owner',
      owner: ann,
      remote: REMOTE,
      live: false,
      people: [{ ...ann, email: 'ann@example.com', role: 'owner', you: true }],
      invites,
      requests: [],
      leaving: null,
      sync: { state: 'saved', message: null },
    });
    await service.control('reset');
    const seed = await seeded_account(service, { id: 'u1', email: 'ann@example.com', name: 'Ann' }, 'tok_0123456789abcdef');
    try {
      await on_service(service, seed.options, async (page, host) => {
        const deck = JSON.parse(readFileSync(join(host.data, 'library', 'd.json'), 'utf8'));
        await script(service, '/api/v1/sharing/create', { id: REMOTE, revision: 1, card_revisions: { c1: 1, c2: 1 }, deck, sharing: view([]) });
        await script(
          service,
          `/api/v1/sharing/decks/${REMOTE}/invite`,
          view([{ id: 'i1', email: 'bo@example.com', role: 'edit', state: 'invited' }]),
        );
        await expect.poll(async () => (await host.invoke('account')).value, { timeout: 10_000 }).toMatchObject({ state: 'signed_in' });

        await page.getByRole('button', { name: 'Share', exact: true }).click();
        const dialog = page.getByRole('dialog', { name: 'Share “Verbs”' });
        await expect.poll(() => dialog.getByRole('textbox', { name: 'Name others see' }).inputValue()).toBe('Ann');
        await dialog.getByText('Its 2 cards, with their words, notes and examples.').waitFor();
        await dialog.locator('[data-share-start]').click();
        await dialog.getByText('Shared. Nobody can open it until you invite them.').waitFor();

        const input = dialog.locator('[data-invite-input]');
        await input.fill('Bo@Example.com');
        await input.press('Enter');
        await dialog.getByRole('radio', { name: 'Can edit' }).click();
        await dialog.getByRole('button', { name: 'Invite', exact: true }).click();
        await dialog.getByText('The invite is on its way. It works for 14 days.').waitFor();
        const row = dialog.locator('[data-person="invite"]');
        await row.getByText('Invited · Can edit').waitFor();
        expect(await row.getAttribute('title')).toBe('Sent to bo@example.com. Delivery isn’t confirmed.');

        const requests = (await service.control('requests')) as { method: string; target: string; body: string }[];
        const invite = requests.find((request) => request.target === `/api/v1/sharing/decks/${REMOTE}/invite`);
        expect(JSON.parse(invite!.body)).toEqual({ emails: ['bo@example.com'], role: 'edit' });
      });
    } finally {
      seed.remove();
    }
  });

  it('lets an invitee join with one request for a double click, and shows who can change access', async () => {
    const REMOTE = '2c9e7b14-5a3d-4f61-8e0b-9d7c6a5b4e3f';
    const INVITE = '0b6f3e2a-7c4d-4e19-a8b5-3f2e1d0c9b8a';
    await service.control('reset');
    const seed = await seeded_account(service, { id: 'u2', email: 'bo@example.com', name: 'Bo' }, 'tok_fedcba9876543210');
    const ann = { id: 'u1', name: 'Ann', photo: null };
    await script(service, '/api/v1/sharing', {
      invites: [{ id: INVITE, deck_title: 'Kanji', from: { id: 'u1', name: 'Ann' }, role: 'edit', cards: 2 }],
    });
    const deck = {
      format: 2,
      id: 'remote-copy',
      title: 'Kanji',
      language: 'en',
      cards: basic_cards(2).map((card) => ({ id: card.id, kind: 'basic', text: card.question, meaning: { en: card.answer } })),
    };
    await script(
      service,
      '/api/v1/sharing/invitation/join',
      {
        id: REMOTE,
        revision: 3,
        card_revisions: { c1: 1, c2: 2 },
        deck,
        sharing: {
          state: 'shared',
          role: 'edit',
          owner: ann,
          remote: REMOTE,
          live: false,
          people: [
            { ...ann, email: 'ann@example.com', role: 'owner' },
            { id: 'u2', name: 'Bo', email: 'bo@example.com', role: 'edit', you: true, photo: null },
          ],
          invites: [],
          leaving: null,
          sync: { state: 'saved', message: null },
        },
      },
      { stall: 'before-head' },
    );
    try {
      await on_service(service, seed.options, async (page) => {
        await page.getByRole('button', { name: 'Kanji' }).click();
        const dialog = page.getByRole('dialog', { name: 'Kanji' });
        await dialog.getByText('Ann invited you to edit').waitFor();
        await dialog.getByText('You’ll be able to edit it with Ann. Your study history stays on this PC.').waitFor();
        await dialog.getByText('2 cards').waitFor();

        const join = dialog.locator('[data-invite-join]');
        await join.dblclick();
        await expect.poll(() => join.textContent()).toContain('Joining…');
        expect(await join.isDisabled()).toBe(true);
        // The double holds a request from when it reads it, so the release waits for the join to
        // be there: the button says "Joining…" before the request has gone out.
        const join_requests = async () =>
          ((await service.control('requests')) as { target: string }[]).filter((request) => request.target === '/api/v1/sharing/invitation/join').length;
        await expect.poll(join_requests, { timeout: 10_000 }).toBe(1);
        await service.control('release');
        await page.getByText('“Kanji” is in your library.').waitFor();
        await dialog.waitFor({ state: 'detached' });
        expect(await page.locator('[data-deck-page]').getAttribute('data-deck-page')).toBe(`shared-${REMOTE}`);
        const requests = (await service.control('requests')) as { target: string; headers: string[][] }[];
        const joins = requests.filter((request) => request.target === '/api/v1/sharing/invitation/join');
        expect(joins).toHaveLength(1);
        expect(joins[0].headers).toContainEqual(['x-fwk-invitation', INVITE]);

        await page.getByRole('button', { name: 'Share', exact: true }).click();
        const panel = page.getByRole('dialog', { name: 'Share “Kanji”' });
        await panel.getByText('Only Ann can change who has access.').waitFor();
        expect(await panel.locator('[data-share-people] select').count()).toBe(0);
        expect(await panel.locator('[data-invite-editor]').count()).toBe(0);
      });
    } finally {
      seed.remove();
    }
  });
});
