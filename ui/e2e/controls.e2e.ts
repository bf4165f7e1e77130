// The shared controls in Chromium against the native test host: the embedded fonts load under
// the page's content security policy, fall where their faces say and carry none of the names their
// licences reserve for the original faces, the motion preference
// follows another page, and the dialog frame gives the focus back.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { keep_screenshot, launch_browser, open_page, TestHost } from './harness';

const DECKS = [{ id: 'korean', title: 'Korean', language: 'ko', cards: [{ id: 'c1', question: '사과', answer: 'apple' }] }];

// The faces the page loads at start, as the font preloading lists them.
const FACES = [
  '400 1em "Charm Handwriting"',
  '400 1em "Fwk Hand Hangul"',
  '700 1em "Fwk Hand Hangul"',
  '600 1em "Sora Variable"',
  '400 1em "Geist Variable"',
  '500 1em "JetBrains Mono Variable"',
  '400 1em "Pretendard Variable"',
  '400 1em "Pretendard Hangul"',
];

// Names the licences of the handwriting faces' sources reserve for the original faces: a face
// cut down from them must not be called by any of them.
const RESERVED_NAMES = ['Nanum', 'Naver', 'Dancing Script'];
// The records that must stay as the source has them: copyright, licence and licence address (a
// licence may name the reserved names itself).
const LICENCE_RECORDS = [0, 13, 14];

/** The name records of a WOFF2 font, read with Debian's fontTools. */
function name_records(font: Buffer): { id: number; text: string }[] {
  const script = [
    'import io, json, sys',
    'from fontTools.ttLib import TTFont',
    'font = TTFont(io.BytesIO(sys.stdin.buffer.read()))',
    "print(json.dumps([{'id': r.nameID, 'text': r.toUnicode()} for r in font['name'].names]))",
  ].join('\n');
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script], { input: font, encoding: 'utf8' }));
}

let browser: Browser;
let host: TestHost;
beforeAll(async () => {
  browser = await launch_browser();
  host = await TestHost.start({ decks: DECKS });
});
afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

/** Opens the page with its security-policy violations recorded from the first script on, and the
 * status and path of every face it fetched; the system asks for reduced motion unless
 * `reducedMotion` says otherwise. */
async function open_watched(reducedMotion: 'reduce' | 'no-preference' = 'reduce'): Promise<{
  context: BrowserContext;
  page: Page;
  errors: string[];
  fonts: string[];
  violations: () => Promise<string[]>;
}> {
  const fonts: string[] = [];
  const { context, page, errors } = await open_page(browser, host, 'en-GB', reducedMotion, async (page) => {
    page.on('response', (response) => {
      if (response.url().endsWith('.woff2')) fonts.push(`${response.status()} ${new URL(response.url()).pathname}`);
    });
    await page.addInitScript(() => {
      const seen: string[] = [];
      (window as unknown as { violations: string[] }).violations = seen;
      document.addEventListener('securitypolicyviolation', (event) =>
        seen.push(`${event.violatedDirective} ${event.blockedURI}`),
      );
    });
  });
  await page.getByRole('navigation', { name: 'Library' }).waitFor();
  return {
    context,
    page,
    errors,
    fonts,
    violations: () => page.evaluate(() => (window as unknown as { violations: string[] }).violations),
  };
}

describe('fonts', () => {
  it('loads every listed face from the embedded assets without a policy violation', async () => {
    const { context, page, errors, fonts, violations } = await open_watched();
    await page.evaluate(() => document.fonts.ready);
    const loaded = await page.evaluate(
      (faces) =>
        Promise.all(
          faces.map(async (face) => {
            const sample = face.includes('Hangul') ? '가' : 'a';
            const found = await document.fonts.load(face, sample);
            return found.length > 0 && found.every((font) => font.status === 'loaded') && document.fonts.check(face, sample);
          }),
        ),
      FACES,
    );
    expect(loaded).toEqual(FACES.map(() => true));
    expect(fonts.every((line) => line.startsWith('200 /assets/'))).toBe(true);
    expect(fonts.length).toBeGreaterThanOrEqual(7);
    expect(await violations()).toEqual([]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it('draws Korean handwriting’s Hangul and punctuation in the pen face and its Latin letters in the handwriting face', async () => {
    const { context, page } = await open_watched();
    await page.evaluate(() => {
      const sample = document.body.appendChild(document.createElement('p'));
      sample.id = 'sample';
      sample.dataset.font = 'hand-korean';
      sample.textContent = '사과, apple!';
      return document.fonts.load('400 1em "Fwk Hand Hangul"', '사과');
    });
    await page.evaluate(() => document.fonts.ready);
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#sample' });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    const used = Object.fromEntries(fonts.map((font) => [font.familyName, font.glyphCount]));
    // 사, 과, the comma, the space and the mark; then a, p, p, l, e.
    expect(used).toEqual({ 'Fwk Hand Hangul': 5, 'Charm Handwriting': 5 });
    await context.close();
  });

  // Chinese characters of Korean writing come from the Hanja face in every stack that lists it,
  // also in a Japanese interface. Japanese texts and those of every Chinese language keep the
  // system's faces, inside whatever element gives the stack, as a page's texts are.
  it.each([
    ['handwriting', 'en', 'ko', true],
    ['hand-korean', 'en', 'ko', true],
    ['body', 'en', 'ko', true],
    ['display', 'en', 'ko', true],
    ['body', 'ja', 'ko', true],
    ['display', 'ja', 'ko', true],
    ['body', 'en', 'ja', false],
    ['display', 'en', 'ja', false],
    ['handwriting', 'en', 'zh', false],
    ['hand-korean', 'en', 'zh-Hant', false],
    ['body', 'en', 'yue', false],
    ['display', 'en', 'nan', false],
    ['handwriting', 'en', 'wuu', false],
    ['body', 'ko', 'hak', false],
  ])('draws Chinese characters in the %s stack of a page in %s, of a %s text, in the Hanja face: %s', async (stack, interfaceLanguage, lang, hanja) => {
    const { context, page } = await open_watched();
    await page.evaluate(([stack, interfaceLanguage, lang]) => {
      const holder = document.body.appendChild(document.createElement('div'));
      holder.dataset.font = stack;
      holder.lang = interfaceLanguage;
      const sample = holder.appendChild(document.createElement('p'));
      sample.id = 'hanja';
      sample.lang = lang;
      sample.textContent = '漢字學校';
      return document.fonts.load('400 1em "Hanja"', '漢字學校');
    }, [stack, interfaceLanguage, lang]);
    await page.evaluate(() => document.fonts.ready);
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#hanja' });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    const used = Object.fromEntries(fonts.map((font) => [font.familyName, font.glyphCount]));
    if (hanja) expect(used).toEqual({ Hanja: 4 });
    else expect(used.Hanja).toBeUndefined();
    await context.close();
  }, 60_000);

  it('loads the Korean sample face and serves the licence of every embedded font', async () => {
    const { context, page } = await open_watched();
    expect(await page.evaluate(() => document.fonts.load('400 1em "Oldfern Sample Hangul"', '가').then((found) => found.length))).toBe(1);
    const licences = ['Geist-OFL.txt', 'JetBrains-Mono-OFL.txt', 'Nanum-OFL.txt', 'Noto-Serif-KR-OFL.txt', 'Pretendard-OFL.txt', 'Sora-OFL.txt'];
    for (const licence of licences) {
      const response = await fetch(`${host.origin}/licenses/${licence}`);
      expect(response.status, licence).toBe(200);
      expect(await response.text(), licence).toMatch(/SIL OPEN FONT LICENSE/i);
    }
    await context.close();
  });

  it('names the handwriting faces by the interface’s own names, keeping their copyright and licence records', async () => {
    const { context, page } = await open_watched();
    await page.evaluate(() =>
      Promise.all(
        [
          ['400 1em "Charm Handwriting"', 'a'],
          ['400 1em "Fwk Hand Hangul"', '가'],
          ['700 1em "Fwk Hand Hangul"', '가'],
          ['400 1em "Hanja"', '漢'],
        ].map(([face, sample]) => document.fonts.load(face, sample)),
      ),
    );
    // The files as the host serves them, fetched again by their addresses: the browser's own
    // copies of a response can be gone by the time a test asks for them.
    const addresses = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((entry) => entry.name)
        .filter((name) => new URL(name).pathname.endsWith('.woff2')),
    );
    const bodies = new Map<string, Promise<Buffer>>(
      addresses.map((address) => [
        new URL(address).pathname,
        fetch(address).then(async (response) => Buffer.from(await response.arrayBuffer())),
      ]),
    );
    const handwriting = {
      'charm-handwriting': 'Charm Handwriting',
      'hand-hangul-regular': 'Fwk Hand Hangul',
      'hand-hangul-bold': 'Fwk Hand Hangul',
      'noto-serif-kr-hanja': 'Hanja',
    };
    for (const [face, family] of Object.entries(handwriting)) {
      // The build names each asset by its source file and a content hash of eight characters.
      const body = [...bodies].find(([path]) => new RegExp(`/${face}-[\\w-]{8}\\.woff2$`).test(path))?.[1];
      expect(body, face).toBeDefined();
      const records = name_records(await body!);
      expect(records.find((record) => record.id === 1)?.text, face).toBe(family);
      expect(records.filter((record) => LICENCE_RECORDS.includes(record.id)).map((record) => record.id).sort(), face).toEqual(LICENCE_RECORDS);
    }
    for (const [face, body] of bodies) {
      const named = name_records(await body)
        .filter((record) => !LICENCE_RECORDS.includes(record.id))
        .filter((record) => RESERVED_NAMES.some((reserved) => record.text.toLowerCase().includes(reserved.toLowerCase())));
      expect(named, face).toEqual([]);
    }
    await context.close();
    // fontTools reads every face, the Hanja face's three megabytes among them.
  }, 120_000);
});

describe('motion preference', () => {
  it('applies a choice stored by another page, and the stored choice at the next start', async () => {
    const { context, page } = await open_watched('no-preference');
    const other = await context.newPage();
    await other.goto(`${host.origin}/icon.svg`);
    const preference = () => page.evaluate(() => document.documentElement.dataset.motionPreference ?? null);
    expect(await preference()).toBeNull();
    await other.evaluate(() => localStorage.setItem('fernwick-motion', 'reduced'));
    await expect.poll(preference).toBe('reduced');
    await page.reload();
    await page.getByRole('navigation', { name: 'Library' }).waitFor();
    expect(await preference()).toBe('reduced');
    await other.evaluate(() => localStorage.clear());
    await expect.poll(preference).toBeNull();
    await context.close();
  });
});

describe('dialog frame', () => {
  it('closes on Escape and gives the focus back to what opened it', async () => {
    const { context, page, errors } = await open_watched();
    const chip = page.getByRole('button', { name: 'Update available: Fernwick 0.7.0' });
    await host.emit_until('update-changed', { state: 'available', release: { version: '0.7.0', size: 1_000_000 } }, () =>
      chip.isVisible(),
    );
    await chip.click();
    const panel = page.getByRole('dialog', { name: 'Fernwick 0.7.0' });
    await panel.waitFor();
    await expect.poll(() => panel.evaluate((dialog) => dialog === document.activeElement)).toBe(true);
    expect(await panel.getByRole('button', { name: 'Close', exact: true }).getAttribute('title')).toBe('Close · Esc');
    await keep_screenshot(page, 'dialog-frame');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await expect.poll(() => chip.evaluate((button) => button === document.activeElement)).toBe(true);
    await host.emit('update-changed', { state: 'idle' });
    expect(errors).toEqual([]);
    await context.close();
  });
});
