// The settings page in Chromium against the test host: every change lands in settings.json, a
// refused save puts the values back, and the page follows the system's languages, voices and
// motion setting, the folder dialog and the update state.
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { fake_voices, type FakeVoice, go_to, launch_browser, TestHost } from './harness';

describe('the settings page', () => {
  let host: TestHost;
  let browser: Browser;
  let context: BrowserContext | null = null;

  beforeAll(async () => {
    host = await TestHost.start({
      decks: [
        { id: 'korean', title: 'Korean', language: 'ko' },
        { id: 'japanese', title: 'Japanese', language: 'ja' },
      ],
      settings: { new_per_day: 195, retention: 0.85 },
    });
    browser = await launch_browser();
  }, 60_000);

  afterEach(async () => {
    await context?.close();
    context = null;
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
  });

  /** A page on the settings route, in its own context; without `reducedMotion` the system asks
   * for no reduced motion. */
  async function open_settings(
    options: { locale?: string; voices?: FakeVoice[]; reducedMotion?: 'reduce' | 'no-preference' } = {},
  ): Promise<Page> {
    context = await browser.newContext({
      locale: options.locale ?? 'en-GB',
      timezoneId: 'Europe/Berlin',
      reducedMotion: options.reducedMotion ?? 'reduce',
      viewport: { width: 1180, height: 760 },
    });
    if (options.voices) await fake_voices(context, options.voices);
    const page = await context.newPage();
    await page.goto(`${host.origin}/native.html`);
    await go_to(page, { name: 'settings' });
    await page.locator('.settings-page h1').waitFor();
    return page;
  }

  const stored = () => JSON.parse(readFileSync(join(host.data, 'settings.json'), 'utf8')) as Record<string, unknown>;
  const stored_value = (key: string) => () => stored()[key];

  /** Writes settings through the native command, as another part of the app would, so that a new
   * page reads them. */
  async function store(change: Record<string, unknown>): Promise<void> {
    const current = (await host.invoke('settings')).value as Record<string, unknown>;
    const answer = await host.invoke('save_settings', { settings: { ...current, ...change } });
    expect(answer.ok).toBe(true);
  }

  const shown = (page: Page) => page.locator('.settings-page output.new-per-day');
  const fewer = (page: Page) => page.getByRole('button', { name: 'Fewer' });
  const more = (page: Page) => page.getByRole('button', { name: 'More' });

  it('steps new cards a day by 5 within 0 to 200, also from a value above 200', async () => {
    let page = await open_settings();
    await expect.poll(() => shown(page).textContent()).toBe('195');
    expect(await page.locator('.settings-page output.retention').textContent()).toBe('85%');
    await more(page).click();
    await expect.poll(stored_value('new_per_day')).toBe(200);
    await more(page).click();
    await expect.poll(() => shown(page).textContent()).toBe('200');
    expect(stored().new_per_day).toBe(200);

    for (const [start, button, saved] of [
      [0, fewer, 0],
      [300, more, 200],
      [300, fewer, 295],
    ] as const) {
      await context!.close();
      await store({ new_per_day: start });
      page = await open_settings();
      await expect.poll(() => shown(page).textContent()).toBe(String(start));
      await button(page).click();
      await expect.poll(() => shown(page).textContent()).toBe(String(saved));
      await expect.poll(stored_value('new_per_day')).toBe(saved);
    }
  }, 60_000);

  it('puts the values back when the save is refused', async () => {
    await store({ new_per_day: 100 });
    const page = await open_settings();
    await expect.poll(() => shown(page).textContent()).toBe('100');
    // A folder in the settings file's place: writing it fails.
    const file = join(host.data, 'settings.json');
    renameSync(file, `${file}.kept`);
    mkdirSync(join(file, 'in-the-way'), { recursive: true });
    try {
      await more(page).click();
      await expect.poll(() => page.locator('.toasts .toast .message').allTextContents()).toEqual(
        expect.arrayContaining([expect.stringMatching(/^Could not save settings: .+/)]),
      );
      await expect.poll(() => shown(page).textContent()).toBe('100');
    } finally {
      rmSync(file, { recursive: true, force: true });
      renameSync(`${file}.kept`, file);
    }
    expect(stored().new_per_day).toBe(100);
  }, 60_000);

  it('names English as the system choice when the system asks for Portuguese only', async () => {
    const page = await open_settings({ locale: 'pt-BR' });
    expect(await page.locator('#settings-ui-locale option').first().textContent()).toBe('Same as the system (English)');
    expect(await page.locator('#settings-ui-locale option').allTextContents()).toEqual([
      'Same as the system (English)', 'English', 'Deutsch', 'Español', 'Français', '日本語', '한국어',
    ]);
  });

  it('asks for the missing Japanese voice and keeps Read aloud usable with a Korean one', async () => {
    const page = await open_settings({ voices: [{ lang: 'ko-KR' }] });
    expect(await page.locator('.settings-page .read-aloud').textContent()).toBe(
      'Needs a Japanese voice in the system’s speech settings.',
    );
    const toggle = page.getByRole('switch', { name: 'Read aloud' });
    expect(await toggle.isEnabled()).toBe(true);
    await toggle.click();
    await expect.poll(stored_value('speak_on_reveal')).toBe(true);
    await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('true');
  });

  it('switches the interface to Deutsch and opens the legal pages in the interface language', async () => {
    const page = await open_settings();
    const opened = async () => (await (await fetch(`${host.origin}/__test/opened`)).json()) as string[];
    // The program hands one address at a time to the system and answers "busy" to another meanwhile,
    // so each page is opened once the last one has been handed over.
    const open_legal_page = async (name: string) => {
      const before = (await opened()).length;
      await page.getByRole('button', { name }).click();
      await expect.poll(async () => (await opened()).length).toBe(before + 1);
    };
    await open_legal_page('Privacy');
    await page.locator('#settings-ui-locale').selectOption('de');
    await expect.poll(() => page.locator('.settings-page h1').textContent()).toBe('Einstellungen');
    await expect.poll(stored_value('ui_locale')).toBe('de');
    await open_legal_page('Datenschutz');
    await open_legal_page('Impressum');
    await expect.poll(async () => (await opened()).slice(-3)).toEqual([
      expect.stringMatching(/[^/]\/privacy\/$/),
      expect.stringMatching(/\/de\/privacy\/$/),
      expect.stringMatching(/\/de\/legal\/$/),
    ]);
    expect((await opened()).slice(-3)[0]).not.toMatch(/\/de\//);

    await page.locator('#settings-ui-locale').selectOption('');
    await expect.poll(() => page.locator('.settings-page h1').textContent()).toBe('Settings');
    await expect.poll(stored_value('ui_locale')).toBeNull();
  });

  it('reduces motion on this device, unless the system already does', async () => {
    const page = await open_settings({ reducedMotion: 'no-preference' });
    const toggle = page.getByRole('switch', { name: 'Reduce motion' });
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    await toggle.click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.motionPreference)).toBe('reduced');
    await toggle.click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.motionPreference ?? null)).toBeNull();
    await context!.close();

    const reduced = await open_settings({ reducedMotion: 'reduce' });
    expect(await reduced.getByRole('switch', { name: 'Reduce motion' }).isDisabled()).toBe(true);
    expect(await reduced.getByText('The system has animation effects off, so motion stays reduced.').count()).toBe(1);
  });

  it('follows the update state the native side emits', async () => {
    const page = await open_settings();
    const line = page.locator('.settings-page .update-line');
    const release = { version: '9.9.9', notes: null, size: 10_000_000 };
    const steps: [unknown, string, string | null][] = [
      [{ state: 'available', release, problem: null }, 'Version 9.9.9 is available.', 'See update'],
      [{ state: 'downloading', release, received: 2_500_000, total: 10_000_000 }, 'Downloading version 9.9.9 · 2.5 MB of 10 MB', 'See update'],
      [{ state: 'ready', release, problem: null }, 'Version 9.9.9 is ready. Restart Fernwick to start using it.', 'See update'],
      [{ state: 'failed', code: 'offline' }, 'fernwick.app couldn’t be reached. Check your connection, then try again.', 'Check now'],
      [{ state: 'disabled' }, 'Updates are off in this build.', null],
    ];
    for (const [state, text, button] of steps) {
      await host.emit_until('update-changed', state, async () => (await line.textContent()) === text);
      const buttons = page.locator('.settings-page section[aria-labelledby="settings-updates"] button');
      expect((await buttons.allTextContents()).map((label) => label.trim())).toEqual(button === null ? [] : [button]);
      const bar = page.locator('.settings-page [role="progressbar"]');
      if ((state as { state: string }).state === 'downloading') expect(await bar.getAttribute('aria-valuenow')).toBe('25');
      else expect(await bar.count()).toBe(0);
    }
  });

  it('saves the folder chosen in the dialog as the library', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'fernwick-chosen-'));
    try {
      const page = await open_settings();
      await host.answer_dialogs([`path ${folder}`]);
      await page.getByRole('button', { name: 'Change…' }).click();
      await expect.poll(stored_value('library'), { timeout: 10_000 }).toBe(folder);
      await expect.poll(() => page.locator('.settings-page .folder').textContent()).toBe(folder);
      expect((await host.dialogs()).at(-1)?.kind).toBe('folder');
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
