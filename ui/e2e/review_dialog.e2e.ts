// The file review dialog in Chromium against the real native side and the service double: a
// signed-in learner joins a shared deck, edits its file in the library, and reviews and applies
// the changes from the deck page. The double answers the comparison, the admission, the apply and
// the read-back as scripted.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import {
  basic_cards,
  go_to,
  join_shared_deck,
  launch_browser,
  ServiceDouble,
  type SharedDeck,
  type TestHost,
  shared_deck_answer,
  shared_deck_document,
  with_app,
  write_library_file,
} from './harness';

const REMOTE = '0b9a2c4e-1f3d-4e5a-8b6c-7d8e9f0a1b2c';
const INVITE = '2d1c4e6a-3b5f-4a7c-8d8e-9f0a1b2c3d4e';
const OPERATION = '11111111-2222-4333-8444-000000000077';
/** How long the shared-file passes stay still before a comparison: several times the watcher's
 * debounce, so that a pass its own move of the file wakes has begun by then. */
const QUIET_MS = 1_500;
const DECK: SharedDeck = { remote: REMOTE, title: 'Verbs', revision: 4, cards: basic_cards(3) };

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

type Card = { id: string; kind: string; text: string; meaning: Record<string, string> };
type DeckFile = { cards: Card[] } & Record<string, unknown>;

/** The service's answer to the comparison: its deck as shared, every card of it (and only those)
 * at revision 1. */
function review_answer(deck: SharedDeck): Record<string, unknown> {
  const active = Object.fromEntries(deck.cards.map((card) => [card.id, { revision: 1, live: null }]));
  return { revision: deck.revision, role: 'edit', active, deleted: {}, deck: shared_deck_document(deck) };
}

/** The deck as the service holds it once the two edited answers were applied. */
const APPLIED: SharedDeck = {
  ...DECK,
  revision: 5,
  cards: DECK.cards.map((card, index) => (index < 2 ? { ...card, answer: `${card.answer} (new)` } : card)),
};

/** Lets the double take the apply of the chosen changes: it admits them under OPERATION, answers
 * the receipt and reads back the applied deck. */
async function accept_apply(service: ServiceDouble): Promise<void> {
  await service.answer_sharing(`/decks/${REMOTE}/review-admit`, { operation_id: OPERATION, expires_at: 9007199254740991 });
  await service.answer_sharing(`/decks/${REMOTE}/apply`, { operation_id: OPERATION, revision: APPLIED.revision, applied: 2 });
  const read_back = shared_deck_answer(APPLIED);
  (read_back.card_revisions as Record<string, number>).c1 = APPLIED.revision;
  (read_back.card_revisions as Record<string, number>).c2 = APPLIED.revision;
  await service.answer_sharing(`/decks/${REMOTE}`, read_back);
}

/** The targets of the double's recorded requests under the deck's service path, such as "apply". */
async function deck_requests(service: ServiceDouble): Promise<string[]> {
  const requests = (await service.control('requests')) as { method: string; target: string }[];
  const prefix = `/api/v1/sharing/decks/${REMOTE}/`;
  return requests.filter((r) => r.target.startsWith(prefix)).map((r) => r.target.slice(prefix.length));
}

/** The review actions the page sent through `sharing_request`, in order. */
function review_actions(page: Page): string[] {
  const actions: string[] = [];
  page.on('request', (request) => {
    if (!request.url().endsWith('/__fernwick/invoke/sharing_request')) return;
    const action = (JSON.parse(request.postData() ?? '{}') as { action?: string }).action ?? '';
    if (action.startsWith('review-')) actions.push(action);
  });
  return actions;
}

/** Waits until Fernwick holds the edited file for review and its passes over the shared files have
 * stopped for a while. Every pass takes the deck's lock, and a comparison that finds the lock taken
 * answers "busy", as it should. The pass that holds the file moves it aside, and the watcher wakes
 * another pass a moment later; a comparison opened as soon as the page offers it would race that
 * pass. Once the passes stop, the next one is the worker's poll, seconds away. */
async function held_and_settled(host: TestHost, deck: string, events: { event: string; at: number }[]): Promise<void> {
  const held = async () => {
    const view = await host.invoke('sharing_request', { action: 'view', deck, input: null });
    return (view.value as { file?: { state?: string } } | undefined)?.file?.state === 'held';
  };
  const settled = async () => {
    const last = events.findLast((e) => e.event === 'sharing-changed')?.at;
    return last !== undefined && Date.now() - last >= QUIET_MS && (await held());
  };
  await expect.poll(settled, { timeout: 15_000, intervals: [100] }).toBe(true);
}

/**
 * A test host signed in at a fresh double that offers DECK; the learner joins it, `edit` changes
 * the deck's file in the library and the deck page opens. `review` is the double's answer to the
 * comparison (with its script, such as a stall). The body starts once Fernwick holds the file and
 * its passes have stopped, or with `at_once` as soon as the file is written, with `settle` to wait
 * for those passes itself.
 */
async function with_edited_deck(
  edit: (file: DeckFile) => void,
  review: { body: unknown; script?: Record<string, unknown>; at_once?: boolean },
  body: (page: Page, service: ServiceDouble, settle: () => Promise<void>) => Promise<void>,
): Promise<void> {
  const service = await ServiceDouble.start();
  try {
    const options = await service.sign_in();
    await service.offer_deck(DECK);
    await service.answer_sharing(`/decks/${REMOTE}/review`, review.body, review.script);
    await with_app(browser, { host: options }, async (page, host, library) => {
      const joined = await join_shared_deck(host, INVITE);
      const file = JSON.parse(readFileSync(join(library, joined.file), 'utf8')) as DeckFile;
      edit(file);
      await go_to(page, { name: 'deck', id: joined.id });
      const followed = await host.follow_events();
      try {
        write_library_file(library, joined.file, file);
        const settle = () => held_and_settled(host, joined.id, followed.events);
        if (!review.at_once) await settle();
        await body(page, service, settle);
      } finally {
        followed.stop();
      }
    });
  } finally {
    await service.stop();
  }
}

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Changes in the file · Verbs' });
const message = (page: Page) => page.locator('[data-review-message]');
const edit_two = (file: DeckFile) => {
  for (const card of file.cards.slice(0, 2)) card.meaning.en = `${card.meaning.en} (new)`;
};

async function open_review(page: Page): Promise<Locator> {
  await page.getByRole('button', { name: 'Review the changes' }).click({ timeout: 15_000 });
  await dialog(page).waitFor();
  return dialog(page);
}

describe('the file review dialog', () => {
  it('reviews two changed cards and applies both', async () => {
    await with_edited_deck(edit_two, { body: review_answer(DECK) }, async (page, service) => {
      // The service describes the share by the learner's role alone; the deck page still shows the
      // deck's sharing, with the note on its file and the way to review it.
      const actions = review_actions(page);
      await page.locator('[data-deck-sharing]').waitFor({ state: 'attached', timeout: 15_000 });
      await page.getByText('Studying and editing in Fernwick aren’t affected.').waitFor({ timeout: 15_000 });
      const review = await open_review(page);
      await review.getByText('2 changes in the file').waitFor();
      await review.getByText('2 chosen', { exact: true }).waitFor();
      expect(await review.locator('[data-review-row]').count()).toBe(2);

      await accept_apply(service);
      await review.getByRole('button', { name: /^Apply 2 changes/ }).click();
      await message(page).getByText('Applied. Both changes are in the shared deck.', { exact: true }).waitFor();
      expect(await deck_requests(service)).toEqual(expect.arrayContaining(['review', 'review-admit', 'apply']));
      const requests = (await service.control('requests')) as { target: string; body: string }[];
      const apply = JSON.parse(requests.find((r) => r.target.endsWith('/apply'))!.body) as { operation_id: string };
      expect(apply.operation_id).toBe(OPERATION);

      // Closing dismisses the complete operation: the deck page no longer reports it.
      await review.getByRole('button', { name: 'Close', exact: true }).last().click();
      await dialog(page).waitFor({ state: 'detached' });
      // Following the operation reads its status now and then; the rest is sent once, in this order.
      const sent = () => actions.filter((action) => action !== 'review-status');
      await expect.poll(sent).toEqual(['review-file', 'review-card', 'review-apply', 'review-dismiss', 'review-close']);
      await expect
        .poll(() => page.getByText('2 changes from this deck’s file were applied. They’re in the shared deck.').count())
        .toBe(0);
    });
  });

  it('shows 200 rows of 450 changes, then 200 more for each "Show more"', async () => {
    const add_450 = (file: DeckFile) => {
      for (let i = 1; i <= 450; i += 1) file.cards.push({ id: `n${i}`, kind: 'basic', text: `New ${i}`, meaning: { en: `Added ${i}` } });
    };
    await with_edited_deck(add_450, { body: review_answer(DECK) }, async (page) => {
      const review = await open_review(page);
      await review.getByText('450 changes in the file').waitFor({ timeout: 15_000 });
      const rows = review.locator('[data-review-row]');
      const more = review.getByRole('button', { name: 'Show more' });
      await expect.poll(() => rows.count()).toBe(200);
      await more.click();
      await expect.poll(() => rows.count()).toBe(400);
      await more.click();
      await expect.poll(() => rows.count()).toBe(450);
      expect(await more.count()).toBe(0);
      await review.getByText('450 chosen', { exact: true }).waitFor();
    });
  });

  it('closes the comparison it was still waiting for when the dialog closes first', async () => {
    await with_edited_deck(edit_two, { body: review_answer(DECK), script: { stall: 'before-head' } }, async (page, service) => {
      const actions = review_actions(page);
      const review = await open_review(page);
      await review.getByText('Comparing the file with fernwick.app…', { exact: true }).first().waitFor();
      await expect.poll(() => deck_requests(service), { timeout: 10_000 }).toContain('review');
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });

      await service.control('release', {});
      await expect.poll(() => actions, { timeout: 10_000 }).toEqual(['review-file', 'review-close']);
      expect(await deck_requests(service)).toEqual(['review']);
      // The held file is still there to review.
      await page.getByRole('button', { name: 'Review the changes' }).waitFor();
    });
  });

  // The learner presses "Review the changes" the moment the page offers it, while Fernwick's passes
  // over the shared files may still hold the deck's lock: the comparison, or the word that
  // Fernwick is busy with "Compare again", which compares once the passes are done.
  it('answers a press made as soon as the file is held: the comparison, or busy and a comparison again', async () => {
    await with_edited_deck(edit_two, { body: review_answer(DECK), at_once: true }, async (page, _service, settle) => {
      await page.getByRole('button', { name: 'Review the changes' }).click({ timeout: 15_000 });
      const review = dialog(page);
      const compared = review.getByText('2 changes in the file');
      const error = review.locator('[data-review-error]');
      await expect.poll(async () => (await compared.isVisible()) || (await error.isVisible()), { timeout: 15_000 }).toBe(true);
      if (await error.isVisible()) {
        expect(await error.textContent()).toBe('Fernwick is busy with another review or sync. Try again in a moment.');
        await settle();
        await review.getByRole('button', { name: 'Compare again' }).click();
      }
      await compared.waitFor({ timeout: 15_000 });
      await review.getByText('2 chosen', { exact: true }).waitFor();
      expect(await review.locator('[data-review-error]').count()).toBe(0);
    });
  });

  // A comparison the learner closed still holds the deck until the service answers it: a press of
  // "Review the changes" meanwhile meets the lock, says Fernwick is busy, and "Compare again"
  // compares once the first one is done.
  it('says Fernwick is busy while an earlier comparison holds the deck, and compares again once it is done', async () => {
    await with_edited_deck(edit_two, { body: review_answer(DECK), script: { stall: 'before-head' } }, async (page, service) => {
      let review = await open_review(page);
      await expect.poll(() => deck_requests(service), { timeout: 10_000 }).toContain('review');
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });

      review = await open_review(page);
      const error = review.locator('[data-review-error]');
      await error.waitFor({ timeout: 20_000 });
      expect(await error.textContent()).toBe('Fernwick is busy with another review or sync. Try again in a moment.');
      expect(await review.getByRole('button', { name: 'Apply' }).count()).toBe(0);

      await service.answer_sharing(`/decks/${REMOTE}/review`, review_answer(DECK));
      await service.control('release', {});
      await review.getByRole('button', { name: 'Compare again' }).click();
      await review.getByText('2 changes in the file').waitFor({ timeout: 15_000 });
      await review.getByText('2 chosen', { exact: true }).waitFor();
    });
  });

  it('waits for an apply whose answer was lost until the service confirms it, never failing', async () => {
    await with_edited_deck(edit_two, { body: review_answer(DECK) }, async (page, service) => {
      const actions = review_actions(page);
      const review = await open_review(page);
      await review.getByText('2 chosen', { exact: true }).waitFor({ timeout: 15_000 });
      await service.answer_sharing(`/decks/${REMOTE}/review-admit`, { operation_id: OPERATION, expires_at: 9007199254740991 });
      // The apply reaches the double, whose answer comes slowly and then breaks off: the service may
      // have taken it, so the operation keeps running and Fernwick sends it again.
      const receipt = { operation_id: OPERATION, revision: APPLIED.revision, applied: 2 };
      await service.answer_sharing(`/decks/${REMOTE}/apply`, receipt, { trickle_bytes: 1, trickle_ms: 50, cut_after: 8 });
      await review.getByRole('button', { name: /^Apply 2 changes/ }).click();
      await message(page).getByText('Applying 2 changes…', { exact: true }).waitFor({ timeout: 15_000 });
      await service.answer_sharing(`/decks/${REMOTE}/apply`, receipt, { cut_after: 3 });
      const try_now = review.getByRole('button', { name: 'Try again now' });
      const waiting = message(page).getByText('Waiting for fernwick.app to confirm. Fernwick keeps trying.', { exact: true });
      // One press sends one retry of the same operation at once, and the dialog says it waits on.
      const retries = () => actions.filter((action) => action === 'review-retry').length;
      await try_now.click({ timeout: 15_000 });
      await expect.poll(retries).toBe(1);
      await waiting.waitFor();
      const applies = async () => (await deck_requests(service)).filter((target) => target === 'apply').length;
      await expect.poll(applies).toBeGreaterThanOrEqual(2);
      expect(await message(page).locator('.error').count()).toBe(0);
      // Fernwick also tries again by itself. Right after one of its own attempts its next one is
      // seconds away, so the attempt the service confirms below is the one the press sends. Its
      // waits double after each failure (5 s, 10 s, 20 s, each with up to a fifth more), so the one
      // awaited here may be twenty-odd seconds off: the test allows for it in its own time limit.
      const pressed = await applies();
      await expect.poll(applies, { timeout: 30_000 }).toBeGreaterThan(pressed);
      const lost = await applies();

      // The service confirms the next attempt, which "Try again now" sends at once.
      await accept_apply(service);
      const applied = message(page).getByText('Applied. Both changes are in the shared deck.', { exact: true });
      await try_now.click();
      await expect.poll(retries).toBe(2);
      await applied.waitFor();
      expect(await applies()).toBeGreaterThan(lost);
    });
  }, 75_000);
});
