// The Today page, the sidebar, the update chip and the page of an unreadable file in headless
// Chromium against the real native side: the library view comes from the real `library` command,
// due cards from real study sessions, and the time of day from the page's fixed clock in Berlin.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { APIResponse, Browser, Locator, Page } from 'playwright-core';
import {
  answer_cards,
  basic_cards,
  keep_screenshot,
  close_context,
  launch_browser,
  open_page_at,
  TestHost,
  write_library_file,
  type Fixture,
  type PageOptions,
} from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await browser?.close();
});

/** Berlin local time on 10 October 2026, a Saturday (summer time, two hours ahead of UTC). */
const at = (time: string) => new Date(`2026-10-10T${time}:00+02:00`);

/** Runs `body` on a host with `fixture`, stopping the host afterwards whatever happens. */
async function with_host(fixture: Fixture, body: (host: TestHost) => Promise<void>): Promise<void> {
  const host = await TestHost.start(fixture);
  try {
    await body(host);
  } finally {
    await host.stop();
  }
}

/** A page on the host, once its first screen is up; fails the test on any page error. */
async function with_page(host: TestHost, options: PageOptions, body: (page: Page) => Promise<void>): Promise<void> {
  const { context, page, errors } = await open_page_at(browser, host, options);
  try {
    await page.locator('[data-page="today"]').waitFor();
    await body(page);
    expect(errors).toEqual([]);
  } finally {
    await close_context(context);
  }
}

/** Changes the page's `library` replies as they come from the real command. The page refreshes the
 * library on its own (after "library-changed"), so a reply can still be on its way when the page
 * reloads or closes; Playwright then disposes of it under the handler, and that request is simply
 * gone. */
async function change_library(page: Page, change: (view: Record<string, unknown>) => void): Promise<void> {
  await page.route('**/__fernwick/invoke/library', async (route) => {
    let response: APIResponse;
    let envelope: { ok?: boolean; value: Record<string, unknown> };
    try {
      response = await route.fetch();
      envelope = await response.json();
    } catch {
      return;
    }
    if (envelope.ok) change(envelope.value);
    await route.fulfill({ response, json: envelope }).catch(() => {});
  });
}

/** An element's text as drawn, with its white space runs made single spaces. */
async function text_of(locator: Locator): Promise<string> {
  return (await locator.innerText()).replace(/\s+/g, ' ').trim();
}

const heading = (page: Page) => page.locator('.today h1');
const hero = (page: Page) => page.locator('.today .hero');
const sidebar = (page: Page) => page.getByRole('navigation', { name: 'Library' });

const ENGLISH = { decks: [{ id: 'capitals', title: 'Capitals', cards: basic_cards(3) }] };

describe('the greeting', () => {
  it.each([
    ['04:59', 'Still up?'],
    ['05:00', 'Good morning'],
    ['11:00', 'Hello'],
    ['17:00', 'Good evening'],
    ['22:00', 'Still up?'],
  ])('at %s says %s', async (time, text) => {
    await with_host(ENGLISH, (host) =>
      with_page(host, { time: at(time) }, async (page) => {
        await expect.poll(() => heading(page).textContent()).toBe(text);
        expect(await page.locator('.today .translation').count()).toBe(0);
        expect(await page.locator('.today .page-label').textContent()).toBe('Today · Saturday 10 October');
      }),
    );
  });

  it('is Korean with word buttons and an English line for Korean decks, English answers and a German interface', async () => {
    const fixture: Fixture = {
      decks: [
        { id: 'verbs', title: 'Verbs', language: 'ko', cards: basic_cards(2) },
        { id: 'nouns', title: 'Nouns', language: 'ko-KR', cards: basic_cards(2) },
      ],
      settings: { languages: ['en'], language: 'en', ui_locale: 'de' },
    };
    await with_host(fixture, (host) =>
      with_page(host, { time: at('08:00') }, async (page) => {
        await expect.poll(() => heading(page).textContent()).toBe('좋은 아침이에요');
        expect(await heading(page).getAttribute('lang')).toBe('ko');
        await heading(page).getByRole('button', { name: '좋은, good, von 좋다', exact: true }).waitFor();
        await heading(page).getByRole('button', { name: '아침이에요, it’s morning, von 아침', exact: true }).waitFor();
        expect(await page.locator('.today .translation').textContent()).toBe('Good morning');
        expect(await page.locator('.today .page-label').textContent()).toMatch(/^Heute · /);
      }),
    );
  });

  it('follows the interface language for German decks studied with German answers', async () => {
    const fixture: Fixture = {
      decks: [{ id: 'wörter', title: 'Wörter', language: 'de', cards: basic_cards(2) }],
      settings: { languages: ['de'], language: 'de' },
    };
    await with_host(fixture, (host) =>
      with_page(host, { locale: 'es-ES', time: at('08:00') }, async (page) => {
        await expect.poll(() => heading(page).textContent()).toBe('Buenos días');
        expect(await page.locator('.today .translation').count()).toBe(0);
      }),
    );
  });
});

describe('the hero', () => {
  it('cannot open the library folder: the folder, Open Settings, and only the folder item in the sidebar', async () => {
    await with_host({}, async (host) => {
      // The folder goes away while the program runs, as a drive that is disconnected.
      rmSync(join(host.data, 'library'), { recursive: true });
      await expect.poll(async () => ((await host.invoke('library')).value as { folder_problem: unknown }).folder_problem).not.toBeNull();
      await with_page(host, {}, async (page) => {
        await expect.poll(() => hero(page).locator('h2').textContent()).toBe('Can’t open your library folder');
        expect(await hero(page).locator('.path').textContent()).toBe(join(host.data, 'library'));
        await hero(page).getByRole('button', { name: 'Open Settings' }).waitFor();
        const item = sidebar(page).getByRole('button', { name: 'Library folder unavailable' });
        expect(await item.getAttribute('title')).toBe('No such file or directory (os error 2)');
        expect(await sidebar(page).getByText('No decks yet.').count()).toBe(0);
      });
    });
  });

  it('has nothing to study when the only decks are unavailable shared ones', async () => {
    await with_host({}, async (host) => {
      // Shared decks without a confirmed copy come from the shared-deck store, which this fixture
      // has none of: the real reply gains one.
      const { context, page, errors } = await open_page_at(browser, host, {
        prepare: (page) =>
          change_library(page, (view) => {
            view.unavailable = [{ id: 'korean', file: 'Shared decks/Korean.JSON' }];
          }),
      });
      try {
        await expect.poll(() => hero(page).locator('h2').textContent()).toBe('Nothing to study');
        expect(await hero(page).locator('p').textContent()).toBe(
          'The shared decks in your library can’t be studied without a confirmed copy from fernwick.app. Open one to see why.',
        );
        await hero(page).getByRole('button', { name: 'New deck' }).waitFor();
        const item = sidebar(page).getByRole('button', { name: 'Korean a shared deck without a confirmed copy Unavailable' });
        await item.waitFor();
        expect(await item.locator('.title').textContent()).toBe('Korean');
        expect(await sidebar(page).getByText('No decks yet.').count()).toBe(0);
        expect(errors).toEqual([]);
      } finally {
        await context.close();
      }
    });
  });

  it('invites a first deck in an empty library', async () => {
    await with_host({}, (host) =>
      with_page(host, {}, async (page) => {
        await expect.poll(() => hero(page).locator('h2').textContent()).toBe('Your library is empty');
        await hero(page).getByRole('button', { name: 'New deck' }).waitFor();
        await hero(page).getByRole('button', { name: 'Create with AI' }).waitFor();
        await sidebar(page).getByText('No decks yet.').waitFor();
        expect(await page.locator('.today .figures').count()).toBe(0);
      }),
    );
  });

  it('is caught up once every card is answered, naming the next review', async () => {
    await with_host(ENGLISH, async (host) => {
      await answer_cards(host, { kind: 'all' }, ['easy', 'easy', 'easy']);
      await with_page(host, {}, async (page) => {
        await expect.poll(() => hero(page).locator('h2').textContent()).toBe('All caught up');
        expect(await hero(page).locator('p').textContent()).toMatch(/^Next review in \d+ days?\.$/);
        await hero(page).getByRole('button', { name: 'Add a card' }).waitFor();
        expect(await text_of(page.locator('.today .figures'))).toContain('Answered today 3');
      });
    });
  });

  it('is caught up with nothing scheduled when the decks have no cards', async () => {
    await with_host({ decks: [{ id: 'empty', title: 'Empty' }] }, (host) =>
      with_page(host, {}, async (page) => {
        await expect.poll(() => hero(page).locator('h2').textContent()).toBe('All caught up');
        expect(await hero(page).locator('p').textContent()).toBe('Nothing is scheduled. Add cards to keep going.');
        expect(await hero(page).getAttribute('class')).toContain('quiet');
      }),
    );
  });

  it('notes a folder that cannot be opened while decks are still there', async () => {
    await with_host(ENGLISH, async (host) => {
      // Decks with a folder problem are shared decks kept apart from the folder, which this fixture
      // has none of: the real reply gains the problem.
      const { context, page, errors } = await open_page_at(browser, host, {
        prepare: (page) =>
          change_library(page, (view) => {
            view.folder_problem = 'No such file or directory (os error 2)';
          }),
      });
      try {
        await page
          .getByRole('note')
          .filter({ hasText: 'Your library folder can’t be opened right now. Shared decks already on this PC can still be studied.' })
          .waitFor();
        await hero(page).getByRole('button', { name: 'Study' }).waitFor();
        expect(errors).toEqual([]);
      } finally {
        await context.close();
      }
    });
  });

  it.each([
    [7, 'About 1 minute'],
    [60, 'About 8 minutes'],
  ])('offers %i new cards with the estimate %s', async (count, estimate) => {
    const fixture: Fixture = { decks: [{ id: 'many', title: 'Many', cards: basic_cards(count) }], settings: { new_per_day: 60 } };
    await with_host(fixture, (host) =>
      with_page(host, {}, async (page) => {
        await expect.poll(() => hero(page).locator('.estimate').textContent()).toBe(estimate);
        expect(await text_of(hero(page).locator('dl'))).toBe(`Due 0 New ${count}`);
        await hero(page).getByRole('button', { name: 'Study' }).waitFor();
      }),
    );
  });
});

describe('activity and forecast', () => {
  it('places 140 days from a Sunday in 21 columns, scales an empty week to 5, and keeps a screenshot', async () => {
    const fixture: Fixture = {
      decks: [
        { id: 'capitals', title: 'Capitals of Europe', cards: basic_cards(12) },
        { id: 'verbs', title: 'Korean verbs', language: 'ko', cards: basic_cards(30) },
      ],
      settings: { languages: ['en'], language: 'en' },
    };
    await with_host(fixture, async (host) => {
      await answer_cards(host, { kind: 'deck', id: 'capitals' }, ['again', 'again', 'good', 'again']);
      // 10 October 2026 is a Saturday: the first of 140 days is Sunday 24 May.
      await with_page(host, { time: at('09:30') }, async (page) => {
        const cells = page.locator('.activity .cell');
        await expect.poll(() => cells.count()).toBe(140);
        expect(await cells.first().getAttribute('data-row')).toBe('6');
        expect(await cells.first().getAttribute('data-column')).toBe('0');
        expect(await cells.last().getAttribute('data-column')).toBe('20');
        expect(await cells.last().getAttribute('title')).toBe('10 Oct · 4 answers · Today');
        expect(await page.getByRole('img', { name: 'Answers per day over the last 140 days' }).count()).toBe(1);

        const chart = page.locator('.forecast');
        expect(await chart.getAttribute('data-scale')).toBe('5');
        expect(await chart.getAttribute('aria-label')).toMatch(/^Cards due over the next seven days: /);
        const days = chart.locator('.day');
        expect(await days.first().getAttribute('title')).toMatch(/^Tmrw · \d+ cards?$/);
        expect(await days.nth(1).locator('.wide').textContent()).toBe('Mon');
        expect(await text_of(page.locator('.today .figures'))).toBe('Streak 1 day Answered today 4 Cards 42');
        await keep_screenshot(page, 'today');
      });
    });
  });

  it('says nothing is scheduled for an empty week', async () => {
    await with_host(ENGLISH, (host) =>
      with_page(host, {}, async (page) => {
        expect(await page.locator('.forecast').getAttribute('data-scale')).toBe('5');
        expect(await page.locator('.forecast-total').textContent()).toBe('Nothing scheduled this week');
        expect(await page.locator('.forecast').getAttribute('aria-label')).toBe(
          'Cards due over the next seven days: 0, 0, 0, 0, 0, 0, 0',
        );
      }),
    );
  });
});

describe('the Enter key', () => {
  it('studies all decks only from the page body', async () => {
    await with_host(ENGLISH, (host) =>
      with_page(host, {}, async (page) => {
        await sidebar(page).getByRole('button', { name: 'Today' }).focus();
        await page.keyboard.press('Enter');
        await page.waitForTimeout(200);
        expect(await page.locator('[data-page^="study"]').count()).toBe(0);
        await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
        await page.keyboard.press('Enter');
        await page.locator('[data-page="study:{\\"kind\\":\\"all\\"}:0"]').waitFor({ state: 'attached' });
      }),
    );
  });
});

describe('the sidebar', () => {
  it('shows due counts titled "n due", else the card count, and titles as text', async () => {
    const fixture: Fixture = {
      decks: [
        { id: 'a', title: 'Alpha', cards: basic_cards(40) },
        { id: 'b', title: '<b>Beta</b>', cards: basic_cards(40) },
      ],
    };
    await with_host(fixture, async (host) => {
      await answer_cards(host, { kind: 'deck', id: 'a' }, ['again', 'again', 'again']);
      await with_page(host, {}, async (page) => {
        const alpha = sidebar(page).getByRole('button', { name: /^Alpha/ }).locator('.badge');
        await expect.poll(() => text_of(alpha)).toBe('3');
        expect(await alpha.getAttribute('title')).toBe('3 due');
        const beta = sidebar(page).getByRole('button', { name: /^<b>Beta<\/b>/ });
        expect(await text_of(beta.locator('.badge'))).toBe('40');
        expect(await beta.locator('.badge').getAttribute('title')).toBeNull();
        expect(await beta.locator('b').count()).toBe(0);
        // Today's badge: 3 due and the new cards allowed today.
        expect(await text_of(sidebar(page).getByRole('button', { name: /^Today/ }).locator('.badge'))).toMatch(/^\d+$/);
      });
    });
  });

  it('shows no progress line while a download has no total, and one once it has', async () => {
    await with_host(ENGLISH, (host) =>
      with_page(host, {}, async (page) => {
        const chip = page.getByRole('button', { name: 'Downloading update: Fernwick 9.9.9' });
        await host.emit_until(
          'update-changed',
          { state: 'downloading', release: { version: '9.9.9' }, received: 5, total: 0 },
          () => chip.isVisible(),
        );
        expect(await chip.locator('.progress').count()).toBe(0);
        await host.emit('update-changed', { state: 'downloading', release: { version: '9.9.9' }, received: 5, total: 10 });
        await expect.poll(() => chip.locator('.progress').getAttribute('style')).toContain('width: 50%');
      }),
    );
  });
});

describe('the page of an unreadable file', () => {
  // 32 cards sharing one id: 31 problems, each with its own meaning so that no other finding joins.
  const duplicates = {
    format: 2,
    id: 'dup',
    title: 'Duplicates',
    language: 'en',
    cards: Array.from({ length: 32 }, (_, i) => ({ id: 'same', kind: 'basic', text: `t${i}`, meaning: { en: `m${i}` } })),
  };

  it('lists 30 of 31 problems, copies them, shows the file, and notices when it is mended', async () => {
    const fixture: Fixture = { prepare: ({ library }) => write_library_file(library, 'Broken/dup.json', duplicates) };
    await with_host(fixture, async (host) => {
      const { context, page, errors } = await open_page_at(browser, host);
      try {
        await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
        const item = sidebar(page).getByRole('button', { name: 'Broken/dup.json' });
        await item.click();
        expect(await item.getAttribute('title')).toBe('This file has problems');
        expect(await item.getAttribute('aria-current')).toBe('page');
        const view = page.locator('.file-page');
        expect(await view.locator('h1').textContent()).toBe('Broken/dup.json');
        expect(await view.locator('.problems li').count()).toBe(30);
        expect(await view.locator('.more').textContent()).toBe('and 1 more');

        await view.getByRole('button', { name: 'Copy the problems' }).click();
        await view.getByRole('button', { name: 'Copied' }).waitFor();
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        const lines = copied.split('\n');
        expect(lines[0]).toBe('Broken/dup.json');
        expect(lines).toHaveLength(32);
        expect(lines[1]).toBe('- cards[1].id: "same" is used by an earlier card; ids must be unique in a deck');
        await view.getByRole('button', { name: 'Copy the problems' }).waitFor({ timeout: 3000 });

        await view.getByRole('button', { name: 'Show file' }).click();
        await expect
          .poll(async () => ((await (await fetch(`${host.origin}/__test/opened`)).json()) as string[]).join('\n'))
          .toContain(`${join(host.data, 'library', 'Broken')}`);

        // Mended on disk: the library watch notices, and the page says so.
        const library = join(host.data, 'library');
        const mended = { ...duplicates, cards: duplicates.cards.map((card, i) => ({ ...card, id: `c${i}` })) };
        write_library_file(library, 'Broken/dup.json', mended);
        await view
          .getByRole('status')
          .filter({ hasText: 'This file is no longer in the list of files that can’t be read.' })
          .waitFor({ timeout: 10_000 });
        expect(errors).toEqual([]);
      } finally {
        await context.close();
      }
    });
  });
});

describe('bad input', () => {
  it('a library reply missing its decks shows the start error, not a broken sidebar', async () => {
    await with_host(ENGLISH, async (host) => {
      const { context, page, errors } = await open_page_at(browser, host, {
        prepare: (page) =>
          change_library(page, (view) => {
            delete view.decks;
          }),
      });
      try {
        const failure = page.getByRole('alert').filter({ hasText: 'The library could not be opened' });
        await failure.waitFor();
        expect(await failure.locator('p').textContent()).toBe('The answer to "library" could not be read.');
        expect(await sidebar(page).count()).toBe(0);
        expect(errors).toEqual([]);
      } finally {
        await context.close();
      }
    });
  });
});
