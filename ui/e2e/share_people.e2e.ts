// Sharing between people in Chromium against the real native side: several test hosts, each signed
// in as its own account, on one service double that keeps the shared decks. The owner shares a
// deck and invites an editor, who joins it from the invitation; someone else opens the deck's link,
// asks for access, and the owner approves; the owner publishes a study link of the deck.
import type { Browser, Locator } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { basic_cards, go_to, keep_screenshot, launch_browser, learner_app, type Learner, type LearnerApp, ServiceDouble } from './harness';

const ANN: Learner = { id: 'u1', email: 'ann@example.com', name: 'Ann', token: 'tok_ann_0123456789' };
const BO: Learner = { id: 'u2', email: 'bo@example.com', name: 'Bo', token: 'tok_bo_0123456789a' };
const CY: Learner = { id: 'u3', email: 'cy@example.com', name: 'Cy', token: 'tok_cy_0123456789a' };
const VERBS = { decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(2) }] };

let browser: Browser;
let service: ServiceDouble;
const open: LearnerApp[] = [];

beforeAll(async () => {
  browser = await launch_browser();
  service = await ServiceDouble.start();
});
afterAll(async () => {
  await browser?.close();
  await service?.stop();
});
beforeEach(async () => {
  await service.control('reset');
});
afterEach(async () => {
  for (const app of open.splice(0)) await app.close();
});

async function start(learner: Learner, fixture = {}): Promise<LearnerApp> {
  const app = await learner_app(browser, service, learner, fixture);
  open.push(app);
  return app;
}

async function requests(): Promise<{ method: string; target: string; headers: string[][]; body: string }[]> {
  return (await service.control('requests')) as { method: string; target: string; headers: string[][]; body: string }[];
}

/** Shares "Verbs" (deck "d") from its deck page through the share panel; answers the open panel
 * and the shared deck's remote id as the owner's host keeps it. */
async function share_verbs(app: LearnerApp): Promise<{ dialog: Locator; remote: string }> {
  const { page, host } = app;
  await go_to(page, { name: 'deck', id: 'd' });
  await page.getByRole('button', { name: 'Share', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Share “Verbs”' });
  await expect.poll(() => dialog.getByRole('textbox', { name: 'Name others see' }).inputValue()).toBe('Ann');
  await dialog.locator('[data-share-start]').click();
  await dialog.getByText('Shared. Nobody can open it until you invite them.').waitFor();
  const view = await host.invoke('sharing_request', { action: 'view', deck: 'd', input: null });
  const remote = (view.value as { remote?: unknown } | undefined)?.remote;
  expect(typeof remote).toBe('string');
  return { dialog, remote: remote as string };
}

describe('sharing between people on one service', () => {
  it('lets the owner invite an editor, who joins once for a double click and cannot change access', { timeout: 90_000 }, async () => {
    const ann = await start(ANN, VERBS);
    const { dialog } = await share_verbs(ann);

    const input = dialog.locator('[data-invite-input]');
    await input.fill('Bo@Example.com');
    await input.press('Enter');
    await dialog.getByRole('radio', { name: 'Can edit' }).click();
    await dialog.getByRole('button', { name: 'Invite', exact: true }).click();
    await dialog.locator('[data-person="invite"]').getByText('Invited · Can edit').waitFor();
    await keep_screenshot(ann.page, 'share-people-owner-invited');

    const bo = await start(BO);
    await bo.page.getByRole('button', { name: 'Verbs' }).click();
    const invitation = bo.page.getByRole('dialog', { name: 'Verbs' });
    await invitation.getByText('Ann invited you to edit').waitFor();
    await invitation.getByText('You’ll be able to edit it with Ann. Your study history stays on this PC.').waitFor();
    await keep_screenshot(bo.page, 'share-people-invitation');

    await invitation.getByRole('button', { name: 'Join deck' }).dblclick();
    await bo.page.getByText('“Verbs” is in your library.').waitFor();
    await invitation.waitFor({ state: 'detached' });
    const joins = (await requests()).filter((request) => request.target === '/api/v1/sharing/invitation/join');
    expect(joins).toHaveLength(1);
    expect(joins[0].headers.find(([name]) => name === 'authorization')?.[1]).toBe(`Bearer ${BO.token}`);
    expect(await bo.page.locator('[data-deck-page]').getAttribute('data-deck-page')).toMatch(/^shared-/);

    await bo.page.getByRole('button', { name: 'Share', exact: true }).click();
    const panel = bo.page.getByRole('dialog', { name: 'Share “Verbs”' });
    await panel.getByText('Only Ann can change who has access.').waitFor();
    expect(await panel.locator('[data-share-people] select').count()).toBe(0);
    expect(await panel.locator('[data-person="member"]').count()).toBe(2);
    await keep_screenshot(bo.page, 'share-people-editor-panel');
  });

  it('lets someone with the deck link ask for access and the owner approve it', { timeout: 90_000 }, async () => {
    const ann = await start(ANN, VERBS);
    const { dialog, remote } = await share_verbs(ann);
    await dialog.locator('[data-access-queue]').getByText('No requests waiting for review.').waitFor();

    const cy = await start(CY);
    await cy.page.getByRole('button', { name: 'Open shared link' }).click();
    const overlay = cy.page.getByRole('dialog', { name: 'Open shared link' });
    await overlay.locator('[data-shared-link-input]').fill(`https://fernwick.app/ja/shared/?deck=${remote}`);
    await overlay.getByRole('button', { name: 'Continue' }).click();
    const access = overlay.locator('[data-access-request]');
    await overlay.getByRole('heading', { name: 'Ask for access' }).waitFor();
    await expect.poll(() => access.locator('[data-access-name]').inputValue()).toBe('Cy');
    await access.locator('[data-access-submit]').click();
    await overlay.getByRole('heading', { name: 'Request sent' }).waitFor();
    await keep_screenshot(cy.page, 'share-people-access-requested');

    // The owner's queue loads when the panel opens.
    await dialog.getByRole('button', { name: 'Close' }).first().click();
    await dialog.waitFor({ state: 'detached' });
    await ann.page.getByRole('button', { name: 'Share', exact: true }).click();
    const queue = dialog.locator('[data-access-queue]');
    await queue.getByRole('button', { name: 'Review request: Cy' }).click();
    await queue.getByText('cy@example.com').waitFor();
    await queue.locator('[data-access-role="edit"]').check();
    await keep_screenshot(ann.page, 'share-people-access-review');
    await queue.locator('[data-access-approve]').click();
    await queue.getByText('Decision confirmed.').waitFor();
    const decided = (await requests()).filter((request) => request.target === `/api/v1/sharing/decks/${remote}/decide-access`);
    expect(decided).toHaveLength(1);
    expect(JSON.parse(decided[0].body)).toMatchObject({ role: 'edit' });

    await access.locator('[data-access-check]').click();
    await overlay.getByRole('heading', { name: 'You have access' }).waitFor();
    await access.locator('[data-access-open]').waitFor();
    await keep_screenshot(cy.page, 'share-people-access-granted');
  });

  it('shows the owner of a deck just shared that it has no study link yet, and lets them create one', { timeout: 90_000 }, async () => {
    const ann = await start(ANN, VERBS);
    const { dialog } = await share_verbs(ann);
    const link = dialog.locator('[data-study-link]');
    await link.getByText('No active study link').waitFor();
    await link.scrollIntoViewIfNeeded();
    await keep_screenshot(ann.page, 'share-people-no-study-link');

    await link.getByRole('button', { name: 'Create study link' }).click();
    await link.locator('[data-study-link-card="c2"]').click();
    await link.getByRole('button', { name: 'Review public preview' }).click();
    await link.getByLabel('Make this preview visible to anyone with the link').check();
    await link.getByRole('button', { name: 'Publish preview' }).click();
    await link.getByText('Study link is active').waitFor();
    expect(await link.locator('[data-study-link-url]').inputValue()).toMatch(/^https:\/\/fernwick\.app\/join\/#[A-Za-z0-9_-]{43}$/);
    await keep_screenshot(ann.page, 'share-people-study-link-active');
  });
});
