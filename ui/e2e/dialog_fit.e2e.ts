// Every dialog at the window's default size and at its smallest: nothing of a dialog's content runs
// past the dialog's edges, where the dialog would clip it, and nothing in it scrolls sideways.
// Each dialog is opened through the controller, as its button would, on a signed-out learner's
// library and on a signed-in one's.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page, Request } from 'playwright-core';
import { basic_cards, close_context, launch_browser, open_page_at, ServiceDouble, TestHost, wait_signed_in } from './harness';

const SIZES = [
  { width: 1180, height: 760 },
  { width: 880, height: 580 },
];

const FIXTURE = { decks: [{ id: 'd', title: 'Verbs', cards: basic_cards(3) }], settings: { languages: ['en'] } };

// The overlays of the interface that are dialogs, by the learner they are shown to. Those of a
// shared deck show what they show for a local one (an empty list, an error), which is content too.
// `ready` is what shows once the dialog's first read is answered.
const SIGNED_OUT = [
  { name: 'update' },
  { name: 'whats-new' },
  { name: 'editor', deck: 'd', entry: null },
  { name: 'new-deck' },
  { name: 'languages', deck: 'd' },
  { name: 'import', target: null, text: null, review: null },
  { name: 'suggestions', deck: 'd', edit: null },
  { name: 'export', deck: 'd' },
  { name: 'review', deck: 'd', source: { source: 'mirror' } },
  // "Sign in to share"
  { name: 'share', deck: 'd', ready: '[data-share="sign-in"]' },
  { name: 'shared-link' },
  { name: 'invite', invite: 'a1b2c3' },
  { name: 'details', deck: 'd' },
  { name: 'order', deck: 'd' },
  { name: 'trash', deck: 'd' },
  { name: 'history', deck: 'd' },
];
const SIGNED_IN = [
  // "Others will see you as", with the name field
  { name: 'share', deck: 'd', ready: '[data-share-name]' },
  { name: 'photo' },
];

let browser: Browser;
let service: ServiceDouble;
beforeAll(async () => {
  [browser, service] = await Promise.all([launch_browser(), ServiceDouble.start()]);
});
afterAll(async () => {
  await browser?.close();
  await service?.stop();
});

/** Counts the page's commands sent from now on that are on their way to the host or back. */
function commands_in_flight(page: Page): () => number {
  const pending = new Set<Request>();
  page.on('request', (request) => {
    if (request.url().includes('/__fernwick/invoke/')) pending.add(request);
  });
  page.on('requestfinished', (request) => pending.delete(request));
  page.on('requestfailed', (request) => pending.delete(request));
  return () => pending.size;
}

/** Opens `overlay` and answers what of its dialog lies outside it or scrolls sideways. */
async function overflow_of(
  page: Page,
  in_flight: () => number,
  { ready, ...overlay }: Record<string, unknown>,
): Promise<string[]> {
  const open = (next: unknown) =>
    page.evaluate((value) => {
      (window as unknown as { __fernwickApp: { overlay: unknown } }).__fernwickApp.overlay = value;
    }, next);
  await open(null);
  await page.locator('[role="dialog"]').waitFor({ state: 'detached' });
  await open(overlay);
  await page.locator(typeof ready === 'string' ? `[role="dialog"] ${ready}` : '[role="dialog"]').waitFor();
  // What the dialog reads on opening has come and been laid out: two frames drawn with no command
  // on its way, so that a read started by an answer is waited for too.
  do {
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  } while (in_flight() > 0);
  return page.evaluate(() => {
    const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
    const box = dialog.getBoundingClientRect();
    const name = (element: Element) =>
      `${element.tagName.toLowerCase()}${element.className ? `.${String(element.className).trim().split(/\s+/)[0]}` : ''} "${(element.textContent ?? '').trim().slice(0, 30)}"`;
    // The part of an element left after what clips on purpose inside the dialog (a card face that
    // hides the overflow of its light); what scrolls is checked as a scroll container.
    const shown = (element: Element) => {
      let { left, right } = element.getBoundingClientRect();
      for (let parent = element.parentElement; parent && parent !== dialog; parent = parent.parentElement) {
        if (['hidden', 'clip'].includes(getComputedStyle(parent).overflowX)) {
          const clip = parent.getBoundingClientRect();
          left = Math.max(left, clip.left);
          right = Math.min(right, clip.right);
        }
      }
      return { left, right };
    };
    const found: string[] = [];
    for (const element of [dialog, ...dialog.querySelectorAll('*')]) {
      const style = getComputedStyle(element);
      if (element.closest('[aria-hidden="true"]') || style.visibility === 'hidden') continue;
      const { left, right } = shown(element);
      if (element.getBoundingClientRect().height > 0 && right > left && (left < box.left - 0.5 || right > box.right + 0.5)) {
        found.push(`${name(element)} spans ${Math.round(left)}..${Math.round(right)} in ${Math.round(box.left)}..${Math.round(box.right)}`);
      }
      if (['auto', 'scroll'].includes(style.overflowX) && element.scrollWidth > element.clientWidth + 1) {
        found.push(`${name(element)} scrolls sideways: ${element.scrollWidth} in ${element.clientWidth}`);
      }
    }
    return found;
  });
}

/** The dialogs of `overlays` whose content does not fit, at each size, with what runs over. */
async function check_dialogs(host: TestHost, overlays: Record<string, unknown>[]): Promise<void> {
  const overflowing: unknown[] = [];
  for (const size of SIZES) {
    const { context, page, errors } = await open_page_at(browser, host);
    const in_flight = commands_in_flight(page);
    try {
      await page.setViewportSize(size);
      await page.locator('[data-page="today"]').waitFor();
      for (const overlay of overlays) {
        const overflow = await overflow_of(page, in_flight, overlay);
        if (overflow.length > 0) overflowing.push({ dialog: overlay.name, size: `${size.width}x${size.height}`, overflow });
      }
      expect(errors).toEqual([]);
    } finally {
      await close_context(context);
    }
  }
  expect(overflowing).toEqual([]);
}

describe('every dialog fits its content at the default and the smallest window size', () => {
  it('for a signed-out learner', async () => {
    const host = await TestHost.start(FIXTURE);
    try {
      await check_dialogs(host, SIGNED_OUT);
    } finally {
      await host.stop();
    }
  }, 120_000);

  it('for a signed-in learner', async () => {
    const host = await TestHost.start({ ...FIXTURE, host: await service.sign_in() });
    try {
      await wait_signed_in(host);
      await check_dialogs(host, SIGNED_IN);
    } finally {
      await host.stop();
    }
  }, 120_000);
});

