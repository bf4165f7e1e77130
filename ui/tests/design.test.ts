// The design values of the document root and their use: the root's stylesheet declares the
// shared colours, radii, durations and easings once, the pages draw with them instead of their
// own values, and the study summary shows the animated mark.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { LANGUAGES, likely_script } from '../src/controls/languages';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import StudySummary from '../src/pages/StudySummary.svelte';
import { FakeBridge } from './fake_bridge';
import { mount_component } from './mounting';

// The sources are read as files: Vitest hands a test every style sheet it imports as an empty
// module. The page's own types know no Node, hence the small description of what is used.
interface Files {
  readFileSync(path: string, encoding: 'utf8'): string;
  readdirSync(path: string, options: { recursive: true; encoding: 'utf8' }): string[];
}
const node = (name: string) => import(/* @vite-ignore */ `node:${name}`);
const { readFileSync, readdirSync } = (await node('fs')) as Files;
// The tests run in the interface's folder.
const SRC = `${((await node('process')) as { cwd(): string }).cwd()}/src/`;
const SOURCES: Record<string, string> = Object.fromEntries(
  readdirSync(SRC, { recursive: true, encoding: 'utf8' })
    .filter((file) => /\.(svelte|css)$/.test(file))
    .map((file) => [file, readFileSync(`${SRC}${file}`, 'utf8')]),
);

/** The custom properties of the stylesheet's first `:root` rule. */
function root_values(): Map<string, string> {
  const css = SOURCES['app.css'];
  const rule = /:root\s*\{([^}]*)\}/.exec(css)![1].replace(/\/\*[\s\S]*?\*\//g, '');
  const values = new Map<string, string>();
  for (const [, name, value] of rule.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) values.set(name, value.trim());
  return values;
}

/** The style sheets of the interface's components and the shared style files, with their paths. */
function styles(): [string, string][] {
  return Object.entries(SOURCES)
    .filter(([file]) => file !== 'app.css')
    .map(([file, text]): [string, string] => {
      const at = text.indexOf('<style');
      return [file, file.endsWith('.css') ? text : at < 0 ? '' : text.slice(at)];
    });
}

describe('the design values of the document root', () => {
  it.each([
    ['--again', '#ff6b81'],
    ['--hard', '#f5b14c'],
    ['--good', '#b86bff'],
    ['--easy', '#f0529c'],
    ['--warning', '#f5b14c'],
    ['--danger', '#ff6b81'],
    ['--logo-from', '#b86bff'],
    ['--logo-to', '#f0529c'],
    ['--logo-spark', '#f7a8d0'],
    ['--radius', '12px'],
    ['--radius-small', '8px'],
    ['--radius-card', '22px'],
    ['--duration-press', '0.12s'],
    ['--duration-quick', '0.22s'],
    ['--duration-move', '0.42s'],
    ['--duration-slow', '0.72s'],
    ['--ease-out', 'cubic-bezier(0.22, 1, 0.36, 1)'],
    ['--ease-in-out', 'cubic-bezier(0.65, 0, 0.35, 1)'],
    ['--ease-in', 'cubic-bezier(0.55, 0, 0.75, 0.2)'],
    ['--ease-spring', 'cubic-bezier(0.34, 1.36, 0.64, 1)'],
    ['--ease-soft-spring', 'cubic-bezier(0.3, 1.18, 0.5, 1)'],
  ])('%s is %s', (name, value) => {
    expect(root_values().get(name)).toBe(value);
  });

  it('is what the pages draw with: no style writes an easing of the table or a rating colour of its own', () => {
    const values = root_values();
    const easings = [...values].filter(([name]) => name.startsWith('--ease-')).map(([, value]) => value);
    const strays = /#5eead4|94 234 212|168 85 247 \/ 0\.55|rgb\(var\(--glow-colour/;
    const found = styles().flatMap(([file, style]) => [
      ...easings.filter((easing) => style.includes(easing)).map((easing) => `${file}: ${easing}`),
      ...(strays.test(style) ? [`${file}: ${strays.exec(style)![0]}`] : []),
    ]);
    expect(found).toEqual([]);
    const summary = styles().find(([file]) => file.endsWith('StudySummary.svelte'))![1];
    for (const rating of ['again', 'hard', 'good', 'easy']) {
      expect(summary).toMatch(new RegExp(`\\.segment\\.${rating} \\{\\s*background: var\\(--${rating}\\);`));
    }
  });
});

describe('the font stacks of the document root', () => {
  const css = SOURCES['controls/fonts.css'];
  const stack = (name: string) => new RegExp(`${name}:\\s*([^;]+);`).exec(css)?.[1].split(',').map((family) => family.trim().replace(/'/g, ''));
  it.each([
    ['--font-handwriting', ['Charm Handwriting', 'Segoe Print', 'Fwk Hand Hangul', 'Hanja']],
    ['--font-hand-korean', ['Fwk Hand Hangul', 'Hanja', 'Charm Handwriting', 'Segoe Print']],
    ['--font-display', ['Sora Variable', 'Pretendard Variable', 'Hanja']],
    ['--font-body', ['Geist Variable', 'Pretendard Variable', 'Hanja']],
  ])('%s begins with the interface’s faces in their order', (name, families) => {
    expect(stack(name)?.slice(0, families.length)).toEqual(families);
  });

  it.each([
    ['Hanja', /font-weight: 400 700;\s*font-display: swap;[\s\S]*?unicode-range: U\+4E00-9FFF, U\+F900-FAFF;/],
    ['Oldfern Sample Hangul', /font-weight: 400;\s*font-display: swap;\s*src: url\('@system-fonts\/hand-hangul-regular\.woff2'\)/],
  ])('declares the face %s', (family, declaration) => {
    const face = css.split('@font-face').find((rule: string) => rule.includes(`font-family: '${family}';`));
    expect(face).toMatch(declaration);
  });

  // The face a text in `tag` takes: the family list of the last rule whose selector matches it,
  // as the cascade decides between rules of equal weight.
  const rules = [...css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/([^{}]+)\{\s*font-family: ([^;]+);\s*\}/g)].map(([, selector, family]) => ({
    selector: selector.trim(),
    family,
  }));
  const face_for = (tag: string) => {
    const text = document.createElement('p');
    text.lang = tag;
    const family = rules.filter((rule) => text.matches(rule.selector)).at(-1)?.family ?? '';
    return /'(Noto Sans CJK \w+)'/.exec(family)?.[1] ?? family;
  };

  // Every language written in Han characters but Korean takes the stack's own faces without Hanja
  // and then this system's face for its script; Korean, whose Chinese characters the Hanja face
  // draws in their Korean forms, takes the stack itself by a rule of its own, so that it does not
  // inherit another form inside a Japanese text or interface.
  it('gives a text in each language of the list its form of the stack', () => {
    const han = LANGUAGES.map((row) => row.tag).filter((tag) => ['Hani', 'Hans', 'Hant', 'Jpan', 'Kore'].includes(likely_script(tag) ?? ''));
    expect(Object.fromEntries(han.map((tag) => [tag, face_for(tag)]))).toEqual({
      yue: 'Noto Sans CJK HK',
      'zh-Hans': 'Noto Sans CJK SC',
      'zh-Hant': 'Noto Sans CJK TC',
      hak: 'Noto Sans CJK TC',
      ja: 'Noto Sans CJK JP',
      ko: 'var(--font)',
      nan: 'Noto Sans CJK TC',
      wuu: 'Noto Sans CJK SC',
    });
  });

  it.each([
    ['zh', 'SC'],
    ['cmn', 'SC'],
    ['gan', 'SC'],
    ['hsn', 'SC'],
    ['cjy', 'SC'],
    ['zh-CN', 'SC'],
    ['yue-Hans', 'SC'],
    ['nan-Hans-CN', 'SC'],
    ['cdo', 'TC'],
    ['lzh', 'TC'],
    ['zh-TW', 'TC'],
    ['cmn-Hant-TW', 'TC'],
    ['yue-Hant', 'HK'],
    ['yue-HK', 'HK'],
    ['zh-HK', 'HK'],
    ['zh-Hant-HK', 'HK'],
    ['ja-JP', 'JP'],
  ])('draws %s in the %s forms of this system’s face, after the other systems’ faces', (tag, forms) => {
    expect(face_for(tag)).toBe(`Noto Sans CJK ${forms}`);
    const text = document.createElement('p');
    text.lang = tag;
    expect(rules.filter((rule) => text.matches(rule.selector)).at(-1)?.family).toBe(
      `var(--font-cjk), var(--cjk-system), 'Noto Sans CJK ${forms}', system-ui, sans-serif`,
    );
  });

  // The local forms a text takes, as the cascade and inheritance give them: the last rule that
  // matches the text itself, else what its parent has.
  const features = [...css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/([^{}]+)\{\s*font-feature-settings: ([^;]+);\s*\}/g)].map(
    ([, selector, value]) => ({ selector: selector.trim(), value }),
  );
  const feature_of = (element: Element | null): string =>
    element === null ? 'normal' : (features.filter((rule) => element.matches(rule.selector)).at(-1)?.value ?? feature_of(element.parentElement));

  // The faces draw a Japanese or Chinese text in their own forms; a text of another language keeps
  // its local forms under a Japanese interface or inside a Japanese text.
  it.each([
    ['ja', 'sr', 'normal'],
    ['ja', 'sr-Cyrl', 'normal'],
    ['ja', 'ro', 'normal'],
    ['ja', 'tr', 'normal'],
    ['ja', 'bg', 'normal'],
    ['ja', 'ko', 'normal'],
    ['ja', 'en', 'normal'],
    ['ja', null, "'locl' 0"],
    ['ja', 'yue', "'locl' 0"],
    ['en', 'ja-JP', "'locl' 0"],
    ['en', 'zh-Hant', "'locl' 0"],
    ['en', 'nan', "'locl' 0"],
    ['en', 'sr', 'normal'],
    ['en', null, 'normal'],
  ])('under an interface in %s, gives a text in %s the local forms %s', (locale, tag, value) => {
    const root = document.createElement('div');
    root.lang = locale;
    const text = root.appendChild(document.createElement('p'));
    if (tag !== null) text.lang = tag;
    // Also a span of no language of its own inside it, which inherits the text's.
    const inside = text.appendChild(document.createElement('span'));
    expect([feature_of(text), feature_of(inside)]).toEqual([value, value]);
  });

  // A face that blocks hides its text while it loads, also text in a script it lacks (an Arabic
  // deck title waits on every Latin face before it).
  it('lets the text of every face show at once', () => {
    const faces = css.split('@font-face').slice(1);
    const blocking = faces.filter((rule: string) => !/font-display: swap;/.test(rule)).map((rule: string) => /font-family: '([^']+)'/.exec(rule)?.[1]);
    expect(faces.length).toBeGreaterThan(0);
    expect(blocking).toEqual([]);
  });
});

describe('the study summary', () => {
  it('shows the animated mark at size 40', () => {
    const bridge = new FakeBridge();
    const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
    const summary = { answered: 0, cards: 0, again: 0, hard: 0, good: 0, easy: 0, learned: 0, duration_ms: 0, streak: 0, more_fresh: 0 };
    const { target } = mount_component(StudySummary, { props: { summary, onmore: () => {} }, context: app_context(app) });
    flushSync();
    const mark = target.querySelector('.mark svg.logo');
    expect(mark?.classList.contains('alive')).toBe(true);
    expect([mark?.getAttribute('width'), mark?.getAttribute('height')]).toEqual(['40', '40']);
    expect(mark?.querySelector('.flash')).not.toBeNull();
    expect(target.querySelector('img')).toBeNull();
  });
});
