// The interface in headless Chromium against the real native side: start-up, the library, a
// failing command, the interface language and the update panel; and how the test host serves it.
// Screenshots go to the test artifacts (build/e2e).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { keep_screenshot, launch_browser, missing_glyphs, open_page, TestHost } from './harness';

const DECKS = [
  { id: 'korean-verbs', title: 'Korean verbs', language: 'ko', cards: [{ id: 'c1', question: '가다', answer: 'to go' }] },
  { id: 'capitals', title: 'Capitals of Europe', cards: [{ id: 'c1', question: 'France', answer: 'Paris' }] },
  { id: 'empty', title: 'Empty deck' },
];

// Whether the native side has the library and settings commands the first screen reads; the
// checks of a working library wait for them.
const probe = await TestHost.start();
const hasLibrary = (await probe.has('library')) && (await probe.has('settings'));
await probe.stop();

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

/** The message the interface shows for a failed command, as the failure screen words it. */
function normalised_message(error: unknown): string {
  if (typeof error === 'object' && error !== null && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

describe('a library that cannot be opened', () => {
  it('shows the failing command’s message, with its report reference, and says ready', async () => {
    const host = await TestHost.start({ libraryIsFile: true });
    try {
      const answer = await host.invoke('library');
      expect(answer.ok).toBe(false);
      const { page, context, errors } = await open_page(browser, host);
      const failure = page.getByRole('alert').filter({ hasText: 'The library could not be opened' });
      await failure.waitFor();
      const text = await failure.locator('p').textContent();
      const escaped = normalised_message(answer.error).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      expect(text).toMatch(new RegExp(`^${escaped}( \\(FE-[0-9A-F]{12}\\))?$`));
      await expect.poll(() => host.shown()).toBe(true);
      await keep_screenshot(page, 'library-failure-en');
      expect(errors).toEqual([]);
      await context.close();
    } finally {
      await host.stop();
    }
  });

  it('speaks German when the system prefers it', async () => {
    const host = await TestHost.start({ libraryIsFile: true });
    try {
      const { page, context } = await open_page(browser, host, 'de-DE');
      await page.getByRole('alert').filter({ hasText: 'Die Bibliothek konnte nicht geöffnet werden' }).waitFor();
      expect(await page.evaluate(() => document.documentElement.lang)).toBe('de');
      await expect.poll(() => page.getByRole('button', { name: 'Minimieren' }).count()).toBe(1);
      await keep_screenshot(page, 'library-failure-de');
      await context.close();
    } finally {
      await host.stop();
    }
  });
});

describe.skipIf(!hasLibrary)('a fixture library', () => {
  it('starts, lists the decks and tells the native side it is ready', async () => {
    const host = await TestHost.start({ decks: DECKS });
    try {
      const { page, context, errors } = await open_page(browser, host);
      const sidebar = page.getByRole('navigation', { name: 'Library' });
      for (const deck of DECKS) await sidebar.getByRole('button', { name: deck.title }).waitFor();
      await expect.poll(() => host.shown()).toBe(true);
      expect(await page.evaluate(() => performance.getEntriesByName('fernwick-ready').length)).toBe(1);
      await keep_screenshot(page, 'library');
      expect(errors).toEqual([]);
      await context.close();
    } finally {
      await host.stop();
    }
  });

  // Each language of Chinese, Japanese or Korean script: its texts draw real glyphs, no boxes.
  it.each([
    { locale: 'ja', library: 'ライブラリ' },
    { locale: 'ko', library: '라이브러리' },
  ])('follows the interface language setting over the system’s and draws every $locale glyph', async ({ locale, library }) => {
    const host = await TestHost.start({ decks: DECKS, settings: { ui_locale: locale } });
    try {
      const { page, context } = await open_page(browser, host, 'de-DE');
      await page.getByRole('navigation', { name: library }).waitFor();
      expect(await page.evaluate(() => document.documentElement.lang)).toBe(locale);
      await keep_screenshot(page, `library-${locale}`);
      expect(await missing_glyphs(page)).toEqual([]);
      await context.close();
    } finally {
      await host.stop();
    }
  });

  it('shows an available update with its release notes parsed', async () => {
    const host = await TestHost.start({ decks: DECKS });
    try {
      const { page, context } = await open_page(browser, host);
      await page.getByRole('navigation', { name: 'Library' }).waitFor();
      const chip = page.getByRole('button', { name: 'Update available: Fernwick 0.7.0' });
      await host.emit_until(
        'update-changed',
        { state: 'available', release: { version: '0.7.0', size: 52_345_678, notes: '## Fixes\n- a\n- b\nMore\ntext' } },
        () => chip.isVisible(),
      );
      await chip.click();
      const panel = page.getByRole('dialog', { name: 'Fernwick 0.7.0' });
      await panel.waitFor();
      expect(await panel.getByRole('heading', { level: 2 }).textContent()).toBe('Fernwick 0.7.0');
      expect(await panel.getByRole('heading', { level: 3 }).textContent()).toBe('Fixes');
      expect(await panel.getByRole('listitem').allTextContents()).toEqual(['a', 'b']);
      expect(await panel.locator('.notes > p:not(.notes-label)').allTextContents()).toEqual(['More text']);
      await panel.getByRole('button', { name: 'Download · 52.3 MB' }).waitFor();
      await keep_screenshot(page, 'update-panel');
      await host.emit('update-changed', {
        state: 'downloading',
        release: { version: '0.7.0', size: 300 },
        received: 150,
        total: 300,
      });
      await expect.poll(() => panel.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('50');
      await context.close();
    } finally {
      await host.stop();
    }
  });
});

describe('the interface bundle', () => {
  it('holds one copy of the live documents library and nothing that evaluates code, over every script', async () => {
    const host = await TestHost.start();
    try {
      const page = await fetch(`${host.origin}/native.html`);
      // The page may run only its own scripts, and never text turned into code.
      expect(page.headers.get('content-security-policy')).toContain("script-src 'self';");
      const html = await page.text();
      const scripts = [...html.matchAll(/<script[^>]*\bsrc="([^"]+)"/g)].map((match) => match[1]);
      expect(scripts).toHaveLength(1);
      // The page's script and every script it loads later, found by following the scripts each
      // one names, all served by the host as scripts.
      const entry = new URL(scripts[0], `${host.origin}/native.html`).href;
      const seen = new Map<string, string>();
      const pending = [entry];
      while (pending.length > 0) {
        const address = pending.pop()!;
        if (seen.has(address)) continue;
        const answer = await fetch(address);
        expect(answer.status, address).toBe(200);
        expect(answer.headers.get('content-type'), address).toMatch(/^text\/javascript\b/);
        const code = await answer.text();
        seen.set(address, code);
        for (const [, name] of code.matchAll(/["'`](?:\.\.?\/|assets\/)?([\w.-]+\.js)["'`]/g)) {
          pending.push(new URL(`/assets/${name}`, host.origin).href);
        }
      }
      expect(seen.size).toBeGreaterThan(1);
      const code = [...seen.values()].join('\n');
      // Every copy of Yjs carries this warning, printed when a second copy loads beside it.
      expect(code.split('Yjs was already imported').length - 1).toBe(1);
      for (const [address, text] of seen) expect(text, address).not.toMatch(/(^|[^\w$.])eval\(|new Function\(/);
      // The first screen's script leaves the live documents to the scripts loaded on first use.
      expect(seen.get(entry)).not.toContain('Yjs was already imported');
    } finally {
      await host.stop();
    }
  });
});

describe('the test host', () => {
  // A kept-alive connection would hold one of the host's server threads while it waits for its next
  // request.
  it('closes every connection after its answer', async () => {
    const host = await TestHost.start();
    try {
      const page = await fetch(`${host.origin}/native.html`);
      const command = await fetch(`${host.origin}/__fernwick/invoke/settings`, { method: 'POST', body: '{}' });
      for (const answer of [page, command]) {
        expect(answer.headers.get('connection'), answer.url).toBe('close');
        await answer.arrayBuffer();
      }
    } finally {
      await host.stop();
    }
  });
});
