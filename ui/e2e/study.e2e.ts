// The card faces and the study page in headless Chromium against the real native study commands:
// text sizes, reading aids, speech, the keys and their guards, the time sent with an answer,
// refreshes, undo, failures, leaving, and the summary. Screenshots of a card back and the summary
// go to the test artifacts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Locator, Page, Request } from 'playwright-core';
import {
  fake_voices,
  go_to,
  close_context,
  keep_screenshot,
  launch_browser,
  make_raw_data_folder,
  TestHost,
  write_library_file,
  type FakeVoice,
} from './harness';

type Card = Record<string, unknown> & { id: string; text: string };
const card = (id: string, text: string, extra: Record<string, unknown> = {}): Card => ({
  id,
  kind: 'basic',
  text,
  meaning: { en: `${id} meaning` },
  ...extra,
});
const deck = (id: string, language: string, cards: Card[], extra: Record<string, unknown> = {}) => ({
  format: 3,
  id,
  title: `Deck ${id}`,
  language,
  cards,
  ...extra,
});
const numbered = (count: number) => Array.from({ length: count }, (_, i) => card(`c${i + 1}`, `card ${i + 1}`));

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

interface Opened {
  host: TestHost;
  context: BrowserContext;
  page: Page;
  errors: string[];
  /** Every command the page sent, in order, with its arguments. */
  sent: { command: string; args: Record<string, unknown> }[];
}

async function open(
  files: Record<string, unknown>,
  options: { settings?: Record<string, unknown>; voices?: FakeVoice[]; clock?: boolean } = {},
): Promise<Opened> {
  const { data } = make_raw_data_folder(files, options.settings);
  const host = await TestHost.launch(data);
  const context = await browser.newContext({
    locale: 'en-GB',
    viewport: { width: 1180, height: 760 },
    reducedMotion: 'reduce',
    timezoneId: 'Europe/Berlin',
  });
  await fake_voices(context, options.voices ?? []);
  const page = await context.newPage();
  if (options.clock) await page.clock.install();
  const errors: string[] = [];
  const sent: Opened['sent'] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('request', (request: Request) => {
    const match = /\/__fernwick\/invoke\/([a-z_]+)$/.exec(new URL(request.url()).pathname);
    if (match) sent.push({ command: match[1], args: JSON.parse(request.postData() ?? '{}') });
  });
  await page.goto(`${host.origin}/native.html`);
  return { host, context, page, errors, sent };
}

async function close(opened: Opened): Promise<void> {
  await close_context(opened.context);
  await opened.host.stop();
}

async function study(page: Page, scope: unknown, extraNew?: number): Promise<void> {
  await go_to(page, { name: 'study', scope, ...(extraNew === undefined ? {} : { extraNew }) });
}

const top = (page: Page) => page.locator('.slot.top');
const prompt = (page: Page) => top(page).locator('.front .prompt');
const back = (page: Page) => top(page).locator('.face.back');
const revealed = (page: Page) => top(page).locator('.flashcard').getAttribute('data-revealed');
const rating = (page: Page, name: string) =>
  page.getByRole('group', { name: 'How well did you know it?' }).getByRole('button', { name: new RegExp(`^${name}`) });
const count = (opened: Opened, command: string) => opened.sent.filter((entry) => entry.command === command).length;
const app_state = <T>(page: Page, read: string) =>
  page.evaluate((path) => (window as unknown as Record<string, Record<string, unknown>>).__fernwickApp[path], read) as Promise<T>;

/** The drawn font size of the front's prompt, and the size the card's scale factor gives. */
async function front_sizes(page: Page, size: number): Promise<{ drawn: number; expected: number }> {
  const drawn = await prompt(page).evaluate((element) => parseFloat(getComputedStyle(element).fontSize));
  const width = await top(page).locator('.flashcard').evaluate((element) => element.clientWidth);
  const k = Math.round(Math.min(1.13, Math.max(0.6, width / 780)) * 1000) / 1000;
  return { drawn, expected: Math.round(size * k * 100) / 100 };
}

async function answer_good(page: Page): Promise<void> {
  await page.keyboard.press('Space');
  await expect.poll(() => revealed(page)).toBe('true');
  await page.keyboard.press('3');
}

describe('card faces', () => {
  it('draws prompts at their sizes times the card’s scale', async () => {
    const cards = [
      card('hangul', '사과'),
      card('pie', 'apple pie'),
      card('two', '사과\n나무'),
      card('six', 'a\nb\nc\nd\ne\nf'),
      card('markup', '<b>bold</b> & <i>more</i>'),
    ];
    const opened = await open({ 'sizes.json': deck('sizes', 'ko', cards) });
    const { page } = opened;
    try {
      await study(page, { kind: 'deck', id: 'sizes' });
      for (const [text, size] of [
        ['사과', 116],
        ['apple pie', 76],
        ['사과\n나무', 116],
        ['a\nb\nc\nd\ne\nf', 46],
      ] as const) {
        await expect.poll(() => prompt(page).evaluate((element) => element.textContent)).toBe(text);
        // The card's scale follows its width as the resize observer reports it: wait for it to settle.
        await expect
          .poll(async () => {
            const sizes = await front_sizes(page, size);
            return Math.abs(sizes.drawn - sizes.expected);
          })
          .toBeLessThan(0.05);
        await answer_good(page);
      }
      // Markup in a card's text is text.
      await expect.poll(() => prompt(page).textContent()).toBe('<b>bold</b> & <i>more</i>');
      expect(await top(page).locator('b, i').count()).toBe(0);
      expect(opened.errors).toEqual([]);
    } finally {
      await close(opened);
    }
  });

  it('fades a face at the edges with more text beyond them, on the front and on the back', async () => {
    const long = Array.from({ length: 60 }, (_, i) => `line ${i + 1}`).join('\n');
    const opened = await open({ 'long.json': deck('long', 'en', [card('long', long, { meaning: { en: long } })]) });
    const { page } = opened;
    const mask_of = (face: Locator) => face.evaluate((element) => getComputedStyle(element).maskImage);
    /** At first only the bottom edge has text beyond it; scrolled to the end, only the top; once
     * the text grows beyond the end while the face keeps its size, both again. */
    const fades_at_edges = async (face: Locator) => {
      await expect.poll(() => face.getAttribute('data-more-below')).toBe('');
      const at_top = await mask_of(face);
      expect(at_top).toContain('linear-gradient');
      await face.evaluate((element) => {
        element.scrollTop = element.scrollHeight;
        element.dispatchEvent(new Event('scroll'));
      });
      await expect.poll(() => face.getAttribute('data-more-above')).toBe('');
      expect(await face.getAttribute('data-more-below')).toBeNull();
      const at_end = await mask_of(face);
      expect(at_end).toContain('linear-gradient');
      expect(at_end).not.toBe(at_top);
      await face.evaluate((element) => {
        const content = element.firstElementChild as HTMLElement;
        content.style.minHeight = `${content.offsetHeight + element.clientHeight}px`;
      });
      await expect.poll(() => face.getAttribute('data-more-below')).toBe('');
      expect(await face.getAttribute('data-more-above')).toBe('');
    };
    try {
      await study(page, { kind: 'deck', id: 'long' });
      // The faces are laid out once before the card's width reaches them, at the smallest scale:
      // a face scrolled to its end then has more text below once the card's scale comes.
      await expect
        .poll(async () => {
          const sizes = await front_sizes(page, 18);
          return Math.abs(sizes.drawn - sizes.expected);
        })
        .toBeLessThan(0.05);
      await fades_at_edges(top(page).locator('.front [data-card-scroll]'));
      await page.keyboard.press('Space');
      await expect.poll(() => revealed(page)).toBe('true');
      await fades_at_edges(back(page).locator('[data-card-scroll]'));
      expect(opened.errors).toEqual([]);
    } finally {
      await close(opened);
    }
  });

  it('shows a single-word card without a strip, its dictionary form from the word, and a French-only note marked', async () => {
    const cards = [
      card('apple', '사과', {
        kind: 'word',
        meaning: { en: 'apple' },
        note: { fr: 'une pomme' },
        words: [{ text: '사과.', gloss: { en: 'apple' }, lemma: '사과' }],
      }),
      card('phrase', '저는 사과를 좋아해요', {
        kind: 'phrase',
        meaning: { en: 'I like apples' },
        words: [
          { text: '사과를', gloss: { en: 'apple (object)' }, lemma: '사과' },
          { text: '없는', gloss: { en: 'missing' } },
          { text: '좋아해요', gloss: { en: 'like' }, lemma: '좋아하다' },
        ],
      }),
    ];
    const opened = await open({ 'words.json': deck('words', 'ko', cards) });
    const { page } = opened;
    try {
      await study(page, { kind: 'deck', id: 'words' });
      await prompt(page).waitFor();
      await page.keyboard.press('Space');
      await expect.poll(() => revealed(page)).toBe('true');
      const face = back(page);
      await expect.poll(() => face.locator('.facts').textContent()).toContain('dictionary form');
      expect(await face.locator('.facts dd').first().textContent()).toBe('사과');
      expect(await face.locator('.strip').count()).toBe(0);
      const note = face.locator('.prose.note');
      expect(await note.locator('[lang="fr"]').textContent()).toBe('une pomme');
      expect(await note.locator('.marker').textContent()).toBe('French');
      expect(await note.locator('.marker').getAttribute('title')).toBe('No English on this card');
      await keep_screenshot(page, 'study-card-back');

      await page.keyboard.press('3');
      await expect.poll(() => prompt(page).textContent()).toBe('저는 사과를 좋아해요');
      await page.keyboard.press('Space');
      await expect.poll(() => revealed(page)).toBe('true');
      // The word not in the sentence is skipped; the others are buttons with their glosses.
      const hero = back(page).locator('.hero');
      expect(await hero.textContent()).toBe('저는 사과를 좋아해요');
      const words = hero.getByRole('button');
      expect(await words.allTextContents()).toEqual(['사과를', '좋아해요']);
      expect(await words.nth(1).getAttribute('aria-label')).toBe('좋아해요, like, from 좋아하다');
      expect(await back(page).locator('.strip button').count()).toBe(3);
      // Hovering a word shows its bubble above it, with its dictionary form.
      await words.nth(1).hover();
      const bubble = page.locator('.bubble');
      await expect.poll(() => bubble.evaluate((element) => getComputedStyle(element).visibility)).toBe('visible');
      expect(await bubble.textContent()).toContain('좋아하다');
      // Above the word when it fits there inside the layer, else below it.
      const word = (await words.nth(1).boundingBox())!;
      const box = (await bubble.boundingBox())!;
      const layer = (await page.locator('.layer').boundingBox())!;
      const fitsAbove = word.y - layer.y - box.height - 12 >= 12;
      if (fitsAbove) expect(box.y + box.height).toBeCloseTo(word.y - 12, 0);
      else expect(box.y).toBeCloseTo(word.y + word.height + 12, 0);
      // A click on the word does not turn the card.
      await words.nth(1).click();
      expect(await revealed(page)).toBe('true');
      expect(opened.errors).toEqual([]);
    } finally {
      await close(opened);
    }
  });

  it.each([
    { voice: { lang: 'en-US' }, speaks: false },
    { voice: { lang: 'ko-KR', localService: false }, speaks: true },
  ])('offers speech only with a voice for the deck’s language: $voice.lang', async ({ voice, speaks }) => {
    const opened = await open({ 'ko.json': deck('ko', 'ko', [card('c1', '사과')]) }, { voices: [voice] });
    const { page } = opened;
    try {
      await study(page, { kind: 'deck', id: 'ko' });
      await prompt(page).waitFor();
      expect(await top(page).getByRole('button', { name: 'Listen' }).count()).toBe(speaks ? 1 : 0);
      await page.keyboard.press('r');
      const spoken = await page.evaluate(() => (window as unknown as { __spoken: unknown[] }).__spoken);
      expect(spoken).toEqual(speaks ? [{ text: '사과', lang: 'ko-KR' }] : []);
    } finally {
      await close(opened);
    }
  });
});

describe('studying', () => {
  it('sends nothing for ratings before the turn, and ignores Space while an answer is on its way', async () => {
    const opened = await open({ 'd.json': deck('d', 'en', numbered(3)) });
    const { page } = opened;
    try {
      await study(page, { kind: 'deck', id: 'd' });
      await prompt(page).waitFor();
      for (const key of ['1', '2', '3', '4']) await page.keyboard.press(key);
      expect(count(opened, 'answer')).toBe(0);

      let release!: () => void;
      const held = new Promise<void>((done) => (release = done));
      await page.route('**/__fernwick/invoke/answer', async (route) => {
        await held;
        await route.continue();
      });
      await page.keyboard.press('Space');
      await expect.poll(() => revealed(page)).toBe('true');
      await page.keyboard.press('3');
      await expect.poll(() => count(opened, 'answer')).toBe(1);
      await page.keyboard.press('Space');
      expect(await revealed(page)).toBe('true');
      release();
      await expect.poll(() => prompt(page).textContent()).toBe('card 2');
      expect(await revealed(page)).toBe('false');
      expect(count(opened, 'answer')).toBe(1);
    } finally {
      await close(opened);
    }
  });

  it('keeps one set of the answer row at a time, and the focus in the row as it changes', async () => {
    const opened = await open({ 'd.json': deck('d', 'en', numbered(3)) });
    const { page } = opened;
    const show = page.getByRole('button', { name: /^Show answer/ });
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim().split(/\s+/)[0] ?? null);
    try {
      await study(page, { kind: 'deck', id: 'd' });
      await prompt(page).waitFor();
      expect(await page.locator('.study .row > *').count(), 'sets on the front').toBe(1);
      await show.focus();
      // Enter on the focused button turns the card: the focus moves to the ratings.
      await page.keyboard.press('Enter');
      await expect.poll(() => revealed(page)).toBe('true');
      await expect.poll(focused).toBe('Again');
      expect(await page.locator('.study .row > *').count(), 'sets on the back').toBe(1);
      expect(await show.count(), '"Show answer" on the back').toBe(0);
      // A rating by its key brings the front back, and the focus to "Show answer".
      await page.keyboard.press('3');
      await expect.poll(() => prompt(page).textContent()).toBe('card 2');
      await expect.poll(focused).toBe('Show');
      expect(await rating(page, 'Good').count(), 'the ratings on the front').toBe(0);
      // With the focus elsewhere, the turn leaves it where it is.
      await page.locator('.study .close').focus();
      await page.keyboard.press('Space');
      await expect.poll(() => revealed(page)).toBe('true');
      expect(await page.evaluate(() => document.activeElement?.classList.contains('close'))).toBe(true);
    } finally {
      await close(opened);
    }
  });

  it('counts the time from the card’s arrival, before the turn too, across a refresh', async () => {
    const opened = await open({ 'd.json': deck('d', 'en', numbered(2)) }, { clock: true });
    const { page, host } = opened;
    try {
      await study(page, { kind: 'deck', id: 'd' });
      await prompt(page).waitFor();
      await page.clock.fastForward(4_000);
      await page.keyboard.press('Space');
      await expect.poll(() => revealed(page)).toBe('true');
      await page.clock.fastForward(3_000);
      await host.emit('library-changed', null);
      await expect.poll(() => count(opened, 'session')).toBeGreaterThan(0);
      await page.clock.fastForward(1_000);
      await page.keyboard.press('3');
      await expect.poll(() => count(opened, 'answer')).toBe(1);
      const elapsed = opened.sent.find((entry) => entry.command === 'answer')!.args.elapsedMs as number;
      expect(Number.isInteger(elapsed)).toBe(true);
      expect(elapsed).toBeGreaterThanOrEqual(8_000);
      // The clock also runs on meanwhile, as the test's own steps take their time.
      expect(elapsed).toBeLessThan(20_000);
    } finally {
      await close(opened);
    }
  });

  it('ends a session whose start answers after the page was left, and never shows it', async () => {
    const opened = await open({ 'd.json': deck('d', 'en', numbered(2)) });
    const { page } = opened;
    try {
      let release!: () => void;
      const held = new Promise<void>((done) => (release = done));
      await page.route('**/__fernwick/invoke/start_session', async (route) => {
        await held;
        await route.continue();
      });
      await study(page, { kind: 'all' });
      // The start may wait behind the first screen's reads on a busy machine.
      await expect.poll(() => count(opened, 'start_session'), { timeout: 10_000 }).toBe(1);
      await page.keyboard.press('Escape');
      await expect.poll(() => app_state<{ name: string }>(page, 'route')).toEqual({ name: 'today' });
      release();
      await expect.poll(() => count(opened, 'end_session'), { timeout: 10_000 }).toBe(1);
      const ended = opened.sent.find((entry) => entry.command === 'end_session')!.args.session;
      expect(typeof ended).toBe('number');
      expect(await page.locator('.flashcard').count()).toBe(0);
    } finally {
      await close(opened);
    }
  });

  it('shows the next card with its front up when the current one leaves its file, without a rating’s throw', async () => {
    const cards = numbered(3);
    const opened = await open({ 'd.json': deck('d', 'en', cards) });
    const { page, host } = opened;
    try {
      await study(page, { kind: 'deck', id: 'd' });
      await prompt(page).waitFor();
      await page.keyboard.press('Space');
      await expect.poll(() => revealed(page)).toBe('true');
      const folder = (await host.invoke('library')).value as { folder: string };
      write_library_file(folder.folder, 'd.json', deck('d', 'en', [card('c9', 'replaced'), ...cards.slice(1)]));
      await expect.poll(() => prompt(page).textContent(), { timeout: 10_000 }).toBe('card 2');
      expect(await revealed(page)).toBe('false');
      expect(await page.locator('.stack').getAttribute('data-exit')).toBe('quiet');
    } finally {
      await close(opened);
    }
  });

  it('undoes an answer, and keeps the turned card when an answer fails', async () => {
    const opened = await open({ 'd.json': deck('d', 'en', numbered(3)) });
    const { page } = opened;
    try {
      await study(page, { kind: 'deck', id: 'd' });
      await prompt(page).waitFor();
      await answer_good(page);
      await expect.poll(() => prompt(page).textContent()).toBe('card 2');
      await page.keyboard.press('z');
      await page.getByRole('status').filter({ hasText: 'Answer undone' }).waitFor();
      await expect.poll(() => prompt(page).textContent()).toBe('card 1');

      await page.route('**/__fernwick/invoke/answer', (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: { code: 'io', message: 'the disk is full' } }) }),
      );
      await page.keyboard.press('Space');
      await expect.poll(() => revealed(page)).toBe('true');
      await rating(page, 'Hard').click();
      await page.getByText('The answer was not saved: the disk is full').waitFor();
      expect(await revealed(page)).toBe('true');
      expect(await prompt(page).textContent()).toBe('card 1');
    } finally {
      await close(opened);
    }
  });

  it('switches the answer language with L only among two or more', async () => {
    const cards = [card('c1', 'one', { meaning: { en: 'eins', fr: 'un' } }), card('c2', 'two', { meaning: { en: 'zwei' } })];
    const single = [card('s1', 'solo', { meaning: { en: 'alone' } })];
    const opened = await open(
      { 'two.json': deck('two', 'de', cards), 'one.json': deck('one', 'de', single) },
      { settings: { language: 'ja' } },
    );
    const { page } = opened;
    try {
      await study(page, { kind: 'deck', id: 'one' });
      await prompt(page).waitFor();
      await page.keyboard.press('l');
      expect(await app_state(page, 'lang')).toBe('ja');

      await study(page, { kind: 'deck', id: 'two' });
      await expect.poll(() => prompt(page).textContent()).toBe('one');
      await page.keyboard.press('L');
      await expect.poll(() => app_state(page, 'lang')).toBe('en');
      await page.keyboard.press('l');
      await expect.poll(() => app_state(page, 'lang')).toBe('fr');
    } finally {
      await close(opened);
    }
  });

  it('says a card is gone when it is edited after it left its deck', async () => {
    const opened = await open({ 'd.json': deck('d', 'en', numbered(2)) });
    const { page, host } = opened;
    try {
      await study(page, { kind: 'deck', id: 'd' });
      await prompt(page).waitFor();
      // The page keeps showing the card: its refresh is held back.
      await page.route('**/__fernwick/invoke/session', () => {});
      const folder = ((await host.invoke('library')).value as { folder: string }).folder;
      write_library_file(folder, 'd.json', deck('d', 'en', numbered(2).slice(1)));
      await expect
        .poll(async () => ((await host.invoke('deck', { id: 'd' })).value as { cards: unknown[] }).cards.length, { timeout: 10_000 })
        .toBe(1);
      await page.keyboard.press('e');
      await page.getByText('This card is no longer in its deck.').waitFor();
      expect(await app_state(page, 'overlay')).toBeNull();
    } finally {
      await close(opened);
    }
  });

  it('shows the header’s count padded and the hidden status, and Escape leaves to the deck with the session ended', async () => {
    const opened = await open({ 'd.json': deck('d', 'en', numbered(10)) });
    const { page } = opened;
    try {
      await study(page, { kind: 'deck', id: 'd' });
      await page.getByText('10 left').waitFor();
      expect(await page.getByRole('progressbar', { name: 'Progress' }).getAttribute('aria-valuemax')).toBe('10');
      const status = page.locator('.bar [role="status"]');
      expect(await status.textContent()).toBe('Card: card 1');
      expect(await status.locator('[lang="en"]').count()).toBe(1);
      await page.keyboard.press('Space');
      await expect.poll(() => status.textContent()).toBe('Answer: c1 meaning');
      await page.keyboard.press('3');
      await page.getByText('\u20079 left').waitFor();
      expect(await page.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('1');
      await page.keyboard.press('Escape');
      await expect.poll(() => app_state(page, 'route')).toEqual({ name: 'deck', id: 'd' });
      await expect.poll(() => count(opened, 'end_session')).toBe(1);
    } finally {
      await close(opened);
    }
  });

  it('shows the start error, not a stack, for a session view missing its fields', async () => {
    const opened = await open({ 'd.json': deck('d', 'en', numbered(1)) });
    const { page } = opened;
    try {
      await page.route('**/__fernwick/invoke/start_session', (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: { id: 41, title: 'Today' } }) }),
      );
      await study(page, { kind: 'all' });
      await page.getByRole('alert').filter({ hasText: 'The study session could not be read. Try again.' }).waitFor();
      expect(await page.locator('.stack').count()).toBe(0);
      await expect.poll(() => opened.sent.find((entry) => entry.command === 'end_session')?.args.session).toBe(41);
      expect(opened.errors).toEqual([]);
    } finally {
      await close(opened);
    }
  });
});

describe('the summary', () => {
  it('says nothing is due, without figures, for an empty session', async () => {
    const opened = await open({ 'd.json': deck('d', 'en', []) });
    const { page } = opened;
    try {
      await study(page, { kind: 'deck', id: 'd' });
      await page.getByRole('heading', { name: 'Nothing due' }).waitFor();
      expect(await page.getByText('Recalled').count()).toBe(0);
      // The animated mark, whose spark stays still under the reduced motion these tests ask for.
      const mark = page.locator('.summary svg.logo.alive');
      expect([await mark.getAttribute('width'), await mark.getAttribute('height')]).toEqual(['40', '40']);
      const spark = await mark.locator('.spark').evaluate((element) => {
        const style = getComputedStyle(element);
        return { name: style.animationName, count: style.animationIterationCount, duration: style.animationDuration };
      });
      expect(spark).toEqual({ name: expect.stringContaining('twinkle'), count: '1', duration: '0.001s' });
      expect(await page.getByRole('button', { name: /^Learn/ }).count()).toBe(0);
    } finally {
      await close(opened);
    }
  });

  it('heads the summary by recall and counts the cards learned', async () => {
    const files = {
      'one.json': deck('one', 'en', numbered(1)),
      'three.json': deck('three', 'en', [card('t1', 't1'), card('t2', 't2'), card('t3', 't3')]),
      'again.json': deck('again', 'en', [card('a1', 'a1')]),
    };
    const opened = await open(files);
    const { page } = opened;
    const rate = async (key: string) => {
      await page.keyboard.press('Space');
      await expect.poll(() => revealed(page)).toBe('true');
      const before = count(opened, 'answer');
      await page.keyboard.press(key);
      await expect.poll(() => count(opened, 'answer')).toBe(before + 1);
      await expect.poll(() => page.locator('.slot.top .flashcard[data-revealed="true"]').count()).toBe(0);
    };
    try {
      await study(page, { kind: 'deck', id: 'one' });
      await prompt(page).waitFor();
      await rate('3');
      await page.getByRole('heading', { name: 'Well done' }).waitFor();
      await page.getByText('1 new card learned.').waitFor();
      expect(await page.getByRole('img', { name: 'Answers: 1 good' }).count()).toBe(1);
      // The rating's colour of the design values.
      expect(await page.locator('.segment.good').evaluate((element) => getComputedStyle(element).backgroundColor)).toBe('rgb(184, 107, 255)');
      await keep_screenshot(page, 'study-summary');

      // 3 of 4 answers recalled: 75 %.
      await study(page, { kind: 'deck', id: 'three' });
      await expect.poll(() => prompt(page).textContent()).toBe('t1');
      await rate('1');
      for (let i = 0; i < 3; i += 1) await rate('3');
      await page.getByRole('heading', { name: 'Good work' }).waitFor();
      expect(await page.getByText('75%').count()).toBe(1);

      await study(page, { kind: 'deck', id: 'again' });
      await expect.poll(() => prompt(page).textContent()).toBe('a1');
      await rate('1');
      await rate('3');
      await page.getByRole('heading', { name: 'Keep going' }).waitFor();
    } finally {
      await close(opened);
    }
  }, 90_000);

  it('offers ten more of 25 fresh cards, and takes the installed notes as seen after an answer', async () => {
    const opened = await open({ 'd.json': deck('d', 'en', numbered(30)) }, { settings: { new_per_day: 5 } });
    const { page } = opened;
    try {
      await page.route('**/__fernwick/invoke/installation', (route) =>
        route.fulfill({
          contentType: 'application/json',
          body: JSON.stringify({ ok: true, value: { version: '9.9.9', notes: 'New', updated_from: '9.9.8', unread: true } }),
        }),
      );
      await page.route('**/__fernwick/invoke/acknowledge_update', (route) =>
        route.fulfill({
          contentType: 'application/json',
          body: JSON.stringify({ ok: true, value: { version: '9.9.9', notes: 'New', updated_from: '9.9.8', unread: false } }),
        }),
      );
      await page.reload();
      await study(page, { kind: 'deck', id: 'd' });
      for (let i = 1; i <= 5; i += 1) {
        await expect.poll(() => prompt(page).textContent()).toBe(`card ${i}`);
        await answer_good(page);
      }
      await page.getByRole('button', { name: 'Learn 10 more' }).click();
      await expect.poll(() => opened.sent.filter((entry) => entry.command === 'start_session').at(-1)?.args.extraNew).toBe(10);
      await page.getByText('10 left').waitFor();
      expect(count(opened, 'acknowledge_update')).toBe(1);
    } finally {
      await close(opened);
    }
  });
});
