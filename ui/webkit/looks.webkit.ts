// What the desktop window draws, measured in the real engine (WebKitGTK) on a small library: the
// faces Japanese and Chinese texts take, the answer buttons above the card stack, the colours of
// chips, right-to-left texts and the activity grid. Computed styles, hit tests and the pixels of
// the window's screenshots say what the learner sees; the program starts once for all of them.
//
// The font check comes first, while no text has yet asked for the Hanja face; the right-to-left
// check comes before the activity grid's, which answers the Arabic card; the deck titles of a
// session of all decks come last, since they answer every card before theirs.
import { beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble } from '../e2e/harness';
import {
  Desktop,
  open_deck as open_deck_in,
  open_window,
  settled,
  to_sidebar as to_sidebar_in,
  type DeckFile,
} from './desktop';
import { end_with_the_file } from './hooks';
import { commonest, contrast, decode_png, type Rgb } from './png';
import { differences, keep_picture, still_screen } from './screen';
import { Key, poll, type Box, type Session } from './webdriver';

type Card = DeckFile['cards'][number];

const phrase = (id: string, text: string, meaning: string, words: [string, string][]): Card => ({
  id,
  kind: 'phrase',
  text,
  meaning: { en: meaning },
  words: words.map(([word, gloss]) => ({ text: word, gloss: { en: gloss } })),
});

const basic = (id: string, text: string, meaning: string): Card => ({ id, kind: 'basic', text, meaning: { en: meaning } });

// Titles in Latin letters, but for the Japanese and Cantonese decks': a deck's title takes the
// deck's language when that is Japanese or Chinese, so its characters never fetch the Hanja face,
// which the font check looks for. The Japanese title's 直 takes another form in each of the
// system's Japanese, Chinese and Korean faces.
const DECKS: DeckFile[] = [
  {
    id: 'phrases',
    title: 'Korean phrases',
    language: 'ko',
    cards: [
      phrase('thanks', '정말 고마워요', 'thanks a lot', [['정말', 'really'], ['고마워요', 'thanks']]),
      phrase('hello', '안녕하세요 선생님', 'hello, teacher', [['안녕하세요', 'hello'], ['선생님', 'teacher']]),
      phrase('water', '물 주세요', 'water, please', [['물', 'water'], ['주세요', 'please give']]),
    ],
  },
  { id: 'arabic', title: 'Arabic', language: 'ar', cards: [phrase('shukran', 'شكرا جزيلا', 'thank you very much', [['شكرا', 'thanks'], ['جزيلا', 'very much']])] },
  { id: 'japanese', title: '漢字を直す', language: 'ja', cards: [basic('kanji', '漢字を書く', 'to write kanji')] },
  { id: 'chinese', title: 'Chinese', language: 'zh-Hant', cards: [basic('school', '漢字學校', 'character school')] },
  { id: 'cantonese', title: '廣東話 今日', language: 'yue', cards: [basic('today', '今日', 'today')] },
  // Written with cedillas, which Pretendard, the interface's face for these letters, draws as the
  // commas below of Romanian for a Romanian text.
  { id: 'romanian', title: 'Romanian', language: 'ro', cards: [basic('science', 'ştiinţă', 'science')] },
];

let service: ServiceDouble;
let desktop: Desktop;
let page: Session;

beforeAll(async () => {
  service = await ServiceDouble.start();
  desktop = new Desktop(DECKS, service.url);
  page = await open_window(desktop);
}, 120_000);

end_with_the_file(() => ({ page, desktop, service }));

const to_sidebar = () => to_sidebar_in(page);
const open_deck = (title: string, id: string) => open_deck_in(page, title, id);

const status = () => page.execute<string | null>(`return document.querySelector('.study [role="status"]')?.textContent ?? null;`);

/** Opens the study page of a deck at its first card's front. */
async function study(title: string, id: string, cards: number): Promise<void> {
  await open_deck(title, id);
  await page.click('.deck-page .actions .label', `Study ${cards}`);
  await poll('the first card', async () => (await status())?.startsWith('Card: '));
}

/** Turns the card with its button and waits until its back and the rating buttons are shown. */
async function turn(): Promise<void> {
  await page.click('.study .reveal button');
  await poll('the answer', async () => (await status())?.startsWith('Answer: '));
  await settled(page);
}

/** The colours a text is drawn in and on, for every text of the elements `css` finds: its
 * computed colour over the chip's drawn background (the commonest colour of the chip's pixels in
 * a screenshot), and the chip's computed background laid over what the screenshot shows around
 * it, which is the colour the page asks for. */
async function chip_colours(css: string): Promise<{ text: string; ink: Rgb; drawn: Rgb; asked: Rgb }[]> {
  await settled(page);
  const chips = await page.execute<{ texts: { text: string; colour: number[] }[]; box: DOMRect; background: number[] }[]>(
    `const rgba = (value) => (value.match(/[\\d.]+/g) ?? []).map(Number).concat([1]).slice(0, 4);
     return [...document.querySelectorAll(arguments[0])].map((chip) => {
       const spans = [...chip.querySelectorAll('span')].filter((span) => span.children.length === 0 && span.textContent.trim());
       const box = chip.getBoundingClientRect();
       return {
         texts: (spans.length ? spans : [chip]).map((element) => ({ text: element.textContent.trim(), colour: rgba(getComputedStyle(element).color) })),
         box: { x: box.x, y: box.y, width: box.width, height: box.height },
         background: rgba(getComputedStyle(chip).backgroundColor),
       };
     });`,
    css,
  );
  expect(chips.length, `chips of ${css}`).toBeGreaterThan(0);
  // Inside a chip, clear of its rounded corners and border; around it, a band just above.
  const inside = (box: Box) => {
    const inset = Math.min(8, box.height / 4);
    return { x: box.x + inset, y: box.y + inset, width: box.width - 2 * inset, height: box.height - 2 * inset };
  };
  const above = (box: Box) => ({ x: box.x, y: box.y - 5, width: box.width, height: 3 });
  // A page settled in its state is not yet drawn: on a machine short of processor time, with the
  // window composited in software, the engine can go seconds without drawing a change of the page
  // while the sky moves. The colours are read once every chip stands out from what is around it.
  const image = await poll(
    `the chips of ${css} drawn in the window`,
    async () => {
      const shot = decode_png(await page.screenshot());
      const drawn = chips.every(({ box }) => {
        const [chip, band] = [commonest(shot, inside(box)), commonest(shot, above(box))];
        return chip.some((channel, i) => channel !== band[i]);
      });
      return drawn ? shot : null;
    },
  );
  return chips.flatMap(({ texts, box, background }) => {
    const drawn = commonest(image, inside(box));
    const around = commonest(image, above(box));
    const [r, g, b, alpha] = background;
    const asked = [r, g, b].map((channel, i) => Math.round(channel * alpha + around[i] * (1 - alpha))) as Rgb;
    return texts.map(({ text, colour }) => {
      const [tr, tg, tb, ta] = colour;
      const ink = [tr, tg, tb].map((channel, i) => Math.round(channel * ta + drawn[i] * (1 - ta))) as Rgb;
      return { text, ink, drawn, asked };
    });
  });
}

async function expect_readable_chips(css: string): Promise<void> {
  for (const { text, ink, drawn, asked } of await chip_colours(css)) {
    const off = Math.max(...drawn.map((channel, i) => Math.abs(channel - asked[i])));
    expect(off, `"${text}" of ${css} drawn on ${drawn.join()} where the page asks for ${asked.join()}`).toBeLessThanOrEqual(8);
    expect(contrast(ink, drawn), `"${text}" of ${css}: ${ink.join()} on ${drawn.join()}`).toBeGreaterThanOrEqual(4.5);
  }
}

/** The points of a grid over each shown answer button where something else is on top: for the
 * look, every part of the stack (its cards, the lower ones too, and the reach of their shadows)
 * takes pointer input, so that a hit test finds whatever of it is drawn there. */
const covered = () =>
  page.execute<string[]>(
    `const probe = document.head.appendChild(document.createElement('style'));
     probe.textContent = '.study .stack, .study .stack * { pointer-events: auto !important; } ' +
       '.study .stack .slot::after { content: ""; position: absolute; inset: -32px; pointer-events: auto !important; }';
     const inert = [...document.querySelectorAll('.study .stack [inert]')];
     for (const element of inert) element.inert = false;
     const found = [];
     const buttons = [...document.querySelectorAll('.study .row > :not(.hidden) button')];
     for (const button of buttons) {
       const box = button.getBoundingClientRect();
       for (let i = 0; i <= 10; i += 1) {
         for (let j = 0; j <= 4; j += 1) {
           const x = box.left + 1 + ((box.width - 2) * i) / 10;
           const y = box.top + 1 + ((box.height - 2) * j) / 4;
           const hit = document.elementFromPoint(x, y);
           if (hit && (button.contains(hit) || hit.contains(button))) continue;
           found.push(button.textContent.trim().split(/\\s+/)[0] + ' at ' + Math.round(x) + ',' + Math.round(y) + ' under ' + (hit?.className || hit?.tagName));
         }
       }
     }
     for (const element of inert) element.inert = true;
     probe.remove();
     return buttons.length ? found : ['no answer button shown'];`,
  );

/** How far the window's pixels of `text`, where the page shows it inside the first element
 * `css` finds, are from that text drawn in each way of `ways` (inline styles given to the element
 * that holds the text, in its place): the number of pixels that change over the text's box. A way
 * the page already draws it in changes none. */
async function drawn_against(name: string, css: string, text: string, ways: Record<string, Record<string, string>>): Promise<Record<string, number>> {
  const found = await page.until<Box>(
    name,
    `const [css, text] = arguments;
     const container = document.querySelector(css);
     if (!container) return null;
     const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       const at = node.data.indexOf(text);
       if (at < 0) continue;
       window.__drawn_holder = node.parentElement;
       window.__drawn_style = node.parentElement.style.cssText;
       const range = document.createRange();
       range.setStart(node, at);
       range.setEnd(node, at + text.length);
       const box = range.getBoundingClientRect();
       return { x: box.x, y: box.y, width: box.width, height: box.height };
     }
     return null;`,
    [css, text],
  );
  const box = { x: found.x - 2, y: found.y - 2, width: found.width + 4, height: found.height + 4 };
  const restyle = (style: Record<string, string>) =>
    page.execute(
      `const holder = window.__drawn_holder;
       holder.style.cssText = window.__drawn_style;
       Object.assign(holder.style, arguments[0]);
       return new Promise((done) => document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))));`,
      style,
    );
  // Two readings, each way's least kept: a meteor of the sky behind the text may cross the box in
  // one picture of a reading.
  const pixels: Record<string, number> = {};
  for (let reading = 0; reading < 2; reading += 1) {
    await restyle({});
    const drawn = await still_screen(box);
    if (reading === 0) keep_picture(name, drawn);
    for (const [way, style] of Object.entries(ways)) {
      await restyle(style);
      pixels[way] = Math.min(pixels[way] ?? Infinity, differences(await still_screen(box), drawn, box).count);
    }
  }
  await page.execute(`window.__drawn_holder.style.cssText = window.__drawn_style; delete window.__drawn_holder;`);
  return pixels;
}

/** Pixels of a text drawn the same way that may still differ between two pictures: none on a still
 * surface, a star of the sky where it shows through. Another face or form changes more than twice
 * as many (nine of a small Cantonese title between the Hong Kong and the Taiwan face). */
const SAME = 2;

/** The faces a text in Chinese characters may take: this system's Japanese, Chinese and Korean
 * ones and the interface's Hanja face, each after the Latin faces of the stack the text is in. */
const HAN_FACES = Object.fromEntries(
  ['Noto Sans CJK JP', 'Noto Sans CJK SC', 'Noto Sans CJK TC', 'Noto Sans CJK HK', 'Noto Sans CJK KR', 'Hanja'].map((face) => [face, { fontFamily: `var(--font-cjk), '${face}'` }]),
);

/** Checks that a deck title, as `drawn_against` measured it with HAN_FACES, is in `face`: the
 * same pixels, and every other face apart from them. */
function expect_face(what: string, pixels: Record<string, number>, face: string): void {
  console.log(`${what}: ${JSON.stringify(pixels)}`);
  expect(pixels[face], `${what} against ${face} (${JSON.stringify(pixels)})`).toBeLessThanOrEqual(SAME);
  for (const [other, count] of Object.entries(pixels)) {
    if (other !== face) expect(count, `${what} against ${other} (${JSON.stringify(pixels)})`).toBeGreaterThan(2 * SAME);
  }
}

describe('the look of the desktop window', () => {
  it('draws Japanese and Chinese texts in the system’s faces, never the Korean forms of the Hanja face', async () => {
    const texts: { lang: string; family: string }[] = [];
    for (const [title, id, lang] of [
      ['漢字を直す', 'japanese', 'ja'],
      ['Chinese', 'chinese', 'zh-Hant'],
    ]) {
      await open_deck(title, id);
      texts.push(
        await page.until(`the ${lang} card in the list`, `const cell = document.querySelector('.deck-page .cell[lang="' + arguments[0] + '"]');
           return cell && { lang: cell.lang, family: getComputedStyle(cell).fontFamily };`, [lang]),
      );
    }
    // The face is fetched when a text first draws a character with it.
    const hanja = () =>
      page.execute<string[]>(
        `return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() =>
           document.fonts.ready.then(() => done([...document.fonts].filter((face) => face.family.replace(/"/g, '') === 'Hanja').map((face) => face.status))))));`,
      );
    const before = await hanja();
    // The same inside an element of the display stack, beside a Korean text that does take the
    // Hanja face.
    const inside = await page.execute<{ ja: string; ko: string }>(
      `const stack = document.body.appendChild(document.createElement('div'));
       stack.id = 'font-probe';
       stack.dataset.font = 'display';
       stack.innerHTML = '<p lang="ja">漢字</p><p lang="ko">漢字</p>';
       const [ja, ko] = stack.children;
       return { ja: getComputedStyle(ja).fontFamily, ko: getComputedStyle(ko).fontFamily };`,
    );
    const after = await hanja();
    await page.execute(`document.getElementById('font-probe').remove();`);

    for (const text of texts) expect(text.family, `the ${text.lang} card`).not.toMatch(/Hanja/);
    expect(inside.ja, 'a Japanese text in the display stack').toMatch(/^"Sora Variable"/);
    expect(inside.ja, 'a Japanese text in the display stack').not.toMatch(/Hanja/);
    expect(inside.ko, 'a Korean text in the display stack').toMatch(/^"Sora Variable".*Hanja/);
    expect(before, 'the Hanja face while only Japanese and Chinese texts were drawn').toEqual(['unloaded']);
    expect(after, 'the Hanja face once a Korean text drew Chinese characters').toEqual(['loaded']);
  });

  it('draws each Chinese language in this system’s Chinese face for its script, Japanese in the Japanese one and Korean in Hanja', async () => {
    // Characters whose forms differ between Japan, mainland China, Taiwan, Hong Kong and Korea.
    const TEXT = '骨直誤戶衛';
    const expected: Record<string, string> = {
      zh: 'Noto Sans CJK SC', 'zh-Hans': 'Noto Sans CJK SC', cmn: 'Noto Sans CJK SC', wuu: 'Noto Sans CJK SC', gan: 'Noto Sans CJK SC',
      hsn: 'Noto Sans CJK SC', cjy: 'Noto Sans CJK SC', czh: 'Noto Sans CJK SC',
      'zh-Hant': 'Noto Sans CJK TC', nan: 'Noto Sans CJK TC', hak: 'Noto Sans CJK TC', cdo: 'Noto Sans CJK TC', lzh: 'Noto Sans CJK TC',
      yue: 'Noto Sans CJK HK', 'zh-HK': 'Noto Sans CJK HK',
      ja: 'Noto Sans CJK JP',
      ko: 'Hanja',
    };
    const faces = ['Noto Sans CJK JP', 'Noto Sans CJK SC', 'Noto Sans CJK TC', 'Noto Sans CJK HK', 'Noto Sans CJK KR', 'Hanja', 'NanumGothic ExtraBold'];
    const langs = Object.keys(expected);
    // One line a text, the languages in one column and the faces in another, each at a whole pixel
    // and drawn over black, so that two lines in the same face are the same pixels. A face's line
    // begins with the interface's Latin faces too, which set the line's baseline.
    const [LINE, COLUMN, WIDTH] = [42, 400, 300];
    await page.execute(
      `const [text, langs, faces, line, column, width] = arguments;
       const probe = document.body.appendChild(document.createElement('div'));
       probe.id = 'face-probe';
       probe.style.cssText = 'position: fixed; inset: 0; z-index: 9999; background: #000; color: #fff; font-size: 30px;';
       const add = (left, top, lang, face) => {
         const row = probe.appendChild(document.createElement('div'));
         row.lang = lang;
         row.textContent = text;
         row.style.cssText = 'position: absolute; left: ' + left + 'px; width: ' + width + 'px; height: ' + line + 'px; line-height: ' + line + 'px; overflow: hidden; top: ' + top + 'px;' + (face ? " font-family: 'Geist Variable', 'Pretendard Variable', '" + face + "';" : '');
       };
       langs.forEach((lang, i) => add(8, i * line, lang, null));
       faces.forEach((face, i) => add(8 + column, i * line, 'en', face));`,
      TEXT,
      langs,
      faces,
      LINE,
      COLUMN,
      WIDTH,
    );
    await page.execute(`return new Promise((done) => document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))));`);
    const image = await still_screen({ x: 0, y: 0, width: COLUMN + WIDTH + 8, height: langs.length * LINE });
    await page.execute(`document.getElementById('face-probe').remove();`);
    keep_picture('Japanese, Chinese and Korean faces', image);
    // Pixels that differ between a line of a language and a line of a face, or two of faces.
    const apart = (lang_row: number | null, face_row: number, other_face_row?: number) => {
      const [a, b] = lang_row === null ? [{ x: 8 + COLUMN, row: face_row }, { x: 8 + COLUMN, row: other_face_row! }] : [{ x: 8, row: lang_row }, { x: 8 + COLUMN, row: face_row }];
      let count = 0;
      for (let y = 0; y < LINE; y += 1) {
        for (let x = 0; x < WIDTH; x += 1) {
          const i = ((a.row * LINE + y) * image.width + a.x + x) * 4;
          const j = ((b.row * LINE + y) * image.width + b.x + x) * 4;
          if (Math.max(...[0, 1, 2].map((c) => Math.abs(image.data[i + c] - image.data[j + c]))) > 48) count += 1;
        }
      }
      return count;
    };
    const drawn = langs.map((lang, i) => {
      const distances = faces.map((face, k) => ({ face, pixels: apart(i, k) }));
      const nearest = distances.reduce((best, next) => (next.pixels < best.pixels ? next : best));
      return { lang, nearest: nearest.face, pixels: Object.fromEntries(distances.map(({ face, pixels }) => [face, pixels])) };
    });
    console.log(drawn.map(({ lang, nearest, pixels }) => `${lang}: nearest ${nearest}; ${JSON.stringify(pixels)}`).join('\n'));
    expect(Object.fromEntries(drawn.map(({ lang, pixels }) => [lang, pixels[expected[lang]]]))).toEqual(Object.fromEntries(langs.map((lang) => [lang, 0])));
    // The faces themselves draw these characters apart, so that a line equal to one face is in no
    // other.
    const chinese = ['Noto Sans CJK JP', 'Noto Sans CJK SC', 'Noto Sans CJK TC', 'Noto Sans CJK KR', 'Hanja', 'NanumGothic ExtraBold'];
    for (const [k, face] of chinese.entries()) {
      for (const other of chinese.slice(k + 1)) expect(apart(null, faces.indexOf(face), faces.indexOf(other)), `${face} against ${other}`).toBeGreaterThan(100);
    }
  });

  it('draws every chip in the page’s colours, its text readable: the word strip, the language chips', async () => {
    await study('Korean phrases', 'phrases', 3);
    await turn();
    // The pointer away from the card, whose light follows it.
    await page.point(4, 400);
    await expect_readable_chips('.study .slot.top .strip .chip');

    await to_sidebar();
    await page.click('nav.sidebar .item .title', 'Settings');
    await page.element('.settings-page .chips .chip');
    await expect_readable_chips('.settings-page .chips .chip');

    await page.click('nav.sidebar button[aria-label="New deck"]');
    await page.element('.dialog .chips .chip');
    await expect_readable_chips('.dialog .chips .chip');
  });

  it('keeps the answer buttons above the card stack in every state, a thrown card’s included', async () => {
    await study('Korean phrases', 'phrases', 3);
    const summary = () => page.execute<boolean>(`return !!document.querySelector('.study .summary');`);
    const sizes = new Set<number>();
    let thrown = false;
    for (let answered = 0; answered < 12 && !(await summary()); answered += 1) {
      await settled(page);
      const cards = await page.execute<number>(`return document.querySelectorAll('.study .stack .slot').length;`);
      sizes.add(cards);
      expect(await covered(), `the front, ${cards} cards in the stack`).toEqual([]);
      await turn();
      expect(await covered(), `the back, ${cards} cards in the stack`).toEqual([]);
      const before = await status();
      if (!thrown) {
        // "Hard" throws the card down across the row: it is held a quarter of the way.
        await page.execute(
          `const stack = document.querySelector('.study .stack');
           window.__held = null;
           const observer = new MutationObserver(() => {
             const slot = [...stack.children].find((child) => child.style.zIndex === '20');
             if (!slot) return;
             observer.disconnect();
             requestAnimationFrame(() => {
               const throws = document.getAnimations().filter((animation) => animation.effect?.target instanceof Element && slot.contains(animation.effect.target));
               for (const animation of throws) {
                 animation.pause();
                 animation.currentTime = animation.effect.getComputedTiming().activeDuration / 4;
               }
               window.__release = () => throws.forEach((animation) => animation.play());
               window.__held = throws.length;
             });
           });
           observer.observe(stack, { attributes: true, subtree: true, attributeFilter: ['style'] });`,
        );
        await page.keys(['2']);
        expect(await page.until<number>('the thrown card, held', 'return window.__held;')).toBeGreaterThan(0);
        expect(await covered(), 'a card on its way out').toEqual([]);
        await page.execute('window.__release();');
        thrown = true;
      } else {
        await page.keys(['4']);
      }
      await poll('the next card or the summary', async () => (await summary()) || ((await status())?.startsWith('Card: ') && (await status()) !== before));
    }
    expect(thrown, 'a card was thrown').toBe(true);
    expect([...sizes].sort(), 'the stack’s sizes').toEqual([1, 2, 3]);
  });

  it('writes a right-to-left language right to left: the sentence, its word strip and the editor’s fields', async () => {
    await study('Arabic', 'arabic', 1);
    const front = await page.execute<string>(`return getComputedStyle(document.querySelector('.study .slot.top .prompt')).direction;`);
    await turn();
    const back = await page.execute<{ sentence: string; strip: string; words: { text: string; right: number }[]; chips: { text: string; right: number }[] }>(
      `const order = (css) => [...document.querySelectorAll(css)].map((element) => ({ text: element.textContent.trim(), right: element.getBoundingClientRect().right }));
       return {
         sentence: getComputedStyle(document.querySelector('.study .slot.top .hero')).direction,
         strip: getComputedStyle(document.querySelector('.study .slot.top .strip')).direction,
         words: order('.study .slot.top .hero .word'),
         chips: order('.study .slot.top .strip .chip-text'),
       };`,
    );
    await page.keys(['e']);
    await page.until('the card in the editor', `return document.querySelector('[data-editor] [name="front"]')?.value === arguments[0];`, ['شكرا جزيلا']);
    const editor = await page.execute<Record<string, string>>(
      `const direction = (css) => getComputedStyle(document.querySelector(css)).direction;
       return { front: direction('[data-editor] [name="front"]'), answer: direction('[data-editor] [name="answer"]'), preview: direction('[data-editor] .preview .prompt') };`,
    );
    await to_sidebar();

    expect({ front, sentence: back.sentence, strip: back.strip }).toEqual({ front: 'rtl', sentence: 'rtl', strip: 'rtl' });
    // The sentence's first word is its rightmost, in the sentence and in the strip under it.
    for (const [what, order] of [
      ['sentence', back.words],
      ['strip', back.chips],
    ] as const) {
      expect(order.map((entry) => entry.text), what).toEqual(['شكرا', 'جزيلا']);
      expect(order[0].right, `the first word of the ${what} right of the second`).toBeGreaterThan(order[1].right);
    }
    expect(editor, 'the editor’s Arabic fields and its preview; the English answer').toEqual({ front: 'rtl', answer: 'ltr', preview: 'rtl' });
  });

  it('gives a Cantonese deck’s title its language where it is shown: the sidebar, the deck’s heading and the study header', async () => {
    await study('廣東話 今日', 'cantonese', 1);
    const study_header = await page.execute<string>(`return document.querySelector('.study .title').lang;`);
    keep_picture('the Cantonese study header', await still_screen({ x: 0, y: 0, width: 1180, height: 120 }));
    await page.keys([Key.Escape]);
    await page.element('.deck-page h1');
    const shown = await page.execute<{ sidebar: string; heading: string; korean: string }>(
      `return {
         sidebar: [...document.querySelectorAll('.sidebar .item .title')].find((title) => title.textContent === '廣東話 今日').lang,
         heading: document.querySelector('.deck-page h1').lang,
         korean: [...document.querySelectorAll('.sidebar .item .title')].find((title) => title.textContent === 'Korean phrases').lang,
       };`,
    );
    keep_picture('the Cantonese deck page', await still_screen({ x: 0, y: 0, width: 1180, height: 200 }));
    expect({ ...shown, study_header }).toEqual({ sidebar: 'yue', heading: 'yue', korean: '', study_header: 'yue' });
  });

  it('draws a Cantonese or Japanese deck’s title in a dialog’s title in this system’s face for its language, the words around it in the interface’s', async () => {
    for (const [title, id, face] of [
      ['廣東話 今日', 'cantonese', 'Noto Sans CJK HK'],
      ['漢字を直す', 'japanese', 'Noto Sans CJK JP'],
    ]) {
      await open_deck(title, id);
      await page.click('.deck-page button[aria-label="Deck actions"]');
      await page.click('.deck-page .deck-menu [role="menuitem"]', 'Languages…');
      await page.element('[role="dialog"] h2');
      await settled(page);
      const langs = await page.execute<{ words: string; title: string | null }>(
        `const heading = document.querySelector('[role="dialog"] h2');
         return { words: heading.closest('[lang]').lang, title: heading.querySelector('[lang]')?.textContent + ' ' + heading.querySelector('[lang]')?.lang };`,
      );
      expect(langs, 'the languages of the dialog’s title').toEqual({ words: 'en', title: `${title} ${id === 'cantonese' ? 'yue' : 'ja'}` });
      expect_face(`the title of ${title}’s languages dialog`, await drawn_against(`the languages dialog of ${id}`, '[role="dialog"] h2', title, HAN_FACES), face);
      await to_sidebar();
    }
  });

  it('sets a right-to-left card text at its start, the right of its cell, in the deck list', async () => {
    await open_deck('Arabic', 'arabic');
    await page.element('.deck-page .cell[lang="ar"]');
    await settled(page);
    const cell = await page.until<{ cell: Box; text: Box }>(
      'the Arabic card in the list',
      `const cell = document.querySelector('.deck-page .cell[lang="ar"]');
       if (!cell) return null;
       const range = document.createRange();
       range.selectNodeContents(cell);
       const [a, b] = [cell.getBoundingClientRect(), range.getBoundingClientRect()];
       return { cell: { x: a.x, y: a.y, width: a.width, height: a.height }, text: { x: b.x, y: b.y, width: b.width, height: b.height } };`,
    );
    // The text's ink, on the window's pixels: its rightmost bright column ends at the cell's right.
    const image = await still_screen(cell.cell);
    keep_picture('the Arabic deck list', image);
    let right = -1;
    for (let x = Math.floor(cell.cell.x); x < cell.cell.x + cell.cell.width; x += 1) {
      for (let y = Math.floor(cell.cell.y); y < cell.cell.y + cell.cell.height; y += 1) {
        const at = (y * image.width + x) * 4;
        if (image.data[at] + image.data[at + 1] + image.data[at + 2] > 3 * 150) right = x;
      }
    }
    expect(cell.cell.x + cell.cell.width - right, `the text's ink ends this far left of its cell's right (text ${JSON.stringify(cell.text)}, cell ${JSON.stringify(cell.cell)})`).toBeLessThan(6);
  });

  it('draws today’s cell of the activity grid as large as the others, coloured by its count', async () => {
    // An answer today.
    await study('Arabic', 'arabic', 1);
    await turn();
    await page.keys(['4']);
    await page.element('.study .summary');
    await to_sidebar();
    await page.click('nav.sidebar .item .title', 'Today');
    await page.element('.today .activity .cell');
    await settled(page);
    const cells = await page.execute<Record<'first' | 'today', { title: string; x: number; y: number; width: number; height: number; background: string }>>(
      `const cells = [...document.querySelectorAll('.today .activity .cell')];
       const look = (cell) => {
         const box = cell.getBoundingClientRect();
         return { title: cell.title, x: box.x, y: box.y, width: box.width, height: box.height, background: getComputedStyle(cell).backgroundColor };
       };
       return { first: look(cells[0]), today: look(cells[cells.length - 1]) };`,
    );
    const { first, today } = cells;
    expect(first.title, 'the first day of the grid').toMatch(/ · 0 answers$/);
    expect(today.title, 'today, after an answer').toMatch(/ · [1-9]\d* answers? · Today$/);
    expect([today.width, today.height], 'today’s cell').toEqual([first.width, first.height]);
    expect(today.background, 'today’s colour beside an empty day’s').not.toBe(first.background);
    const image = decode_png(await page.screenshot());
    const inner = (cell: typeof first) => commonest(image, { x: cell.x + 2, y: cell.y + 2, width: cell.width - 4, height: cell.height - 4 });
    const [drawn, empty] = [inner(today), inner(first)];
    expect(Math.max(...drawn.map((channel, i) => Math.abs(channel - empty[i]))), `today drawn ${drawn.join()}, an empty day ${empty.join()}`).toBeGreaterThan(20);
  });
  it('keeps the local forms of a text in another language under a Japanese interface', async () => {
    const interface_in = async (locale: string, settings: string) => {
      await to_sidebar();
      await page.click('nav.sidebar .item .title', settings);
      await page.element('#settings-ui-locale');
      await page.execute(
        `const select = document.querySelector('#settings-ui-locale');
         select.value = arguments[0];
         select.dispatchEvent(new Event('change', { bubbles: true }));`,
        locale,
      );
      await page.until(`the interface in ${locale || 'the system’s language'}`, `return document.documentElement.lang === arguments[0] || null;`, [locale || 'en']);
    };
    await interface_in('ja', 'Settings');
    try {
      await open_deck('Romanian', 'romanian');
      await page.element('.deck-page .cell[lang="ro"]');
      await settled(page);
      const pixels = await drawn_against('a Romanian card under a Japanese interface', '.deck-page .cell[lang="ro"]', 'ştiinţă', {
        'its local forms': { fontFeatureSettings: 'normal' },
        'no local forms': { fontFeatureSettings: "'locl' 0" },
      });
      console.log(`a Romanian card under a Japanese interface: ${JSON.stringify(pixels)}`);
      expect(pixels['its local forms'], 'the Romanian card against its local forms').toBeLessThanOrEqual(SAME);
      expect(pixels['no local forms'], 'the Romanian card against the forms without its language').toBeGreaterThan(2 * SAME);
    } finally {
      await interface_in('', '設定');
    }
  });

  it('draws the deck title under each card of a session of all decks in this system’s face for the deck’s language', async () => {
    await to_sidebar();
    await page.click('nav.sidebar .item .title', 'Today');
    await page.click('[data-page="today"] .hero .actions button');
    await poll('the first card', async () => (await status())?.startsWith('Card: '));
    // The pointer away from the card, whose light follows it.
    await page.point(4, 400);
    const faces = new Map([
      ['廣東話 今日', 'Noto Sans CJK HK'],
      ['漢字を直す', 'Noto Sans CJK JP'],
    ]);
    // The decks' cards come in the order of their titles: every card before theirs is answered.
    for (let answered = 0; faces.size > 0 && answered < 12; answered += 1) {
      // The card thrown out before it is gone.
      await settled(page);
      const title = await page.until<string>('the deck title under the card', `return document.querySelector('.study .slot.top .deck')?.textContent ?? null;`);
      const face = faces.get(title);
      if (face) {
        expect_face(`the footer of ${title}’s card`, await drawn_against(`the card of ${title}`, '.study .slot.top .deck', title, HAN_FACES), face);
        faces.delete(title);
      }
      const before = await status();
      await turn();
      await page.keys(['4']);
      await poll('the next card or the summary', async () => {
        const now = await status();
        return (await page.execute<boolean>(`return !!document.querySelector('.study .summary');`)) || (now?.startsWith('Card: ') && now !== before);
      });
    }
    expect([...faces.keys()], 'titles of decks whose card never came').toEqual([]);
  });
});
