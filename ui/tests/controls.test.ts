// The pure rules of the shared controls: Korean particles, short language labels, the star
// tiles of the background, the watch over its frames and the fonts loaded at start.
import { describe, expect, it, vi } from 'vitest';
import { preload_fonts, PRELOADED_FACES } from '../src/controls/fonts';
import { FrameRate, hold_ms, LONGEST_HOLD_MS } from '../src/controls/frame_watch';
import { code_with_name, language_code, language_glyph } from '../src/controls/labels';
import { final_consonant, particle, type ParticleKind } from '../src/controls/particles';
import { draw_stars, mulberry32, STAR_LAYERS, star_windows, wrapped_positions, type Star } from '../src/controls/space';

describe('Korean particles', () => {
  const cases: [string, ParticleKind, string][] = [
    ['사과', 'object', '를'],
    ['책', 'object', '을'],
    ['apple', 'object', '을(를)'],
    ['서울', 'direction', '로'],
    ['집', 'direction', '으로'],
    ['학교', 'direction', '로'],
    ['책', 'subject', '이'],
    ['사과', 'subject', '가'],
    ['Seoul', 'direction', '(으)로'],
    ['학생', 'copula', '이에요'],
    ['의사', 'copula', '예요'],
    ['2', 'copula', '(이)에요'],
    // A trailing parenthesised group and spaces are not part of the word.
    ['책 (book) ', 'object', '을'],
    ['사과(apple)', 'object', '를'],
    ['', 'subject', '이(가)'],
    // The first and last Hangul syllables.
    ['가', 'object', '를'],
    ['힣', 'object', '을'],
  ];
  it.each(cases)('%s takes the %s particle %s', (word, kind, expected) => {
    expect(particle(word, kind)).toBe(expected);
  });

  it('reads the final consonant index, ㄹ being 8', () => {
    expect([final_consonant('서울'), final_consonant('가'), final_consonant('ㄱ')]).toEqual([8, 0, null]);
  });
});

describe('language labels', () => {
  const custom = 'x-fw-0123abcd-0123abcd-0123abcd-0123abcd';
  const names = { [custom]: 'Elvish' };
  it.each([
    ['en', 'EN', 'EN, English', 'EN'],
    ['pt-BR', 'PT', 'PT, Portuguese', 'PT'],
    ['ko', 'KO', 'KO, Korean', '한'],
    ['ja', 'JA', 'JA, Japanese', 'あ'],
    ['zh-Hant', 'ZH', 'ZH, Chinese', '中'],
    [custom, 'Elvish', 'Elvish, Elvish', 'Elvish'],
  ])('%s: code %s, named %s, glyph %s', (tag, code, named, glyph) => {
    const name = code_with_name(tag, named.split(', ')[1], names);
    expect([language_code(tag, names), name, language_glyph(tag, names)]).toEqual([code, named, glyph]);
  });

  it('takes no name from the names map’s prototype', () => {
    expect(language_code('constructor', {})).toBe('CONSTRUCTOR');
  });
});

describe('star tiles', () => {
  it('draws the same stars from the same seed, within the layer’s ranges', () => {
    const near = STAR_LAYERS.find((layer) => layer.name === 'near')!;
    const first = draw_stars(near.stars, near.width, near.height);
    expect(draw_stars(near.stars, near.width, near.height)).toEqual(first);
    expect(first).toHaveLength(10);
    for (const star of first) {
      expect(star.x).toBeGreaterThanOrEqual(0);
      expect(star.x).toBeLessThan(near.width);
      expect(star.r).toBeGreaterThanOrEqual(0.85);
      expect(star.r).toBeLessThanOrEqual(1.55);
      expect(star.opacity).toBeGreaterThanOrEqual(0.45);
      expect(star.opacity).toBeLessThanOrEqual(0.85);
      expect(star.halo).toBe(star.r > 1.05 ? 3.6 * star.r : 0);
    }
  });

  it('advances Mulberry32 by 1831565813 per draw', () => {
    const a = mulberry32(11);
    const b = mulberry32(11 + 1831565813);
    a();
    expect(a()).toBe(b());
  });

  const star = (x: number, y: number, r = 1, halo = 0): Star => ({ x, y, r, opacity: 1, colour: '#fff', halo });
  it.each([
    ['in the middle', star(100, 50), 1],
    ['on the left edge', star(0.5, 50), 2],
    ['in a corner', star(0.5, 0.5), 4],
    ['with a halo reaching over the bottom', star(100, 98, 1, 3.6), 2],
  ])('a star %s is drawn at %i positions', (_, at, count) => {
    expect(wrapped_positions(at, 200, 100)).toHaveLength(count);
  });

  describe('windows onto a tile of twinkling stars', () => {
    const tile = { width: 100, height: 50 };
    const overlap = (a: { left: number; top: number; width: number; height: number }, b: typeof a) =>
      a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;

    it.each([
      ['one star, every repetition inside the area', [star(50, 25)], { width: 200, height: 100 }, 4],
      ['a star at the tile edge, seen at the area edge too', [star(0.5, 25)], { width: 200, height: 100 }, 6],
      ['two stars close enough to share a window', [star(50, 25), star(53, 26)], { width: 100, height: 50 }, 1],
      ['two stars apart', [star(10, 10), star(60, 40)], { width: 100, height: 50 }, 2],
    ])('%s', (_, stars, area, count) => {
      const windows = star_windows(stars, tile, area);
      expect(windows).toHaveLength(count);
      windows.forEach((a, i) => windows.slice(i + 1).forEach((b) => expect(overlap(a, b)).toBe(false)));
    });

    it("covers every copy of every star of the real layers that reaches into the area, in whole pixels", () => {
      for (const layer of STAR_LAYERS.filter((l) => l.twinkle)) {
        const stars = draw_stars(layer.twinkle!, layer.width, layer.height);
        const area = { width: 1180 + layer.width, height: 760 + layer.height };
        const windows = star_windows(stars, layer, area);
        for (const w of windows) expect(Object.values(w).every(Number.isInteger)).toBe(true);
        windows.forEach((a, i) => windows.slice(i + 1).forEach((b) => expect(overlap(a, b)).toBe(false)));
        for (const s of stars) {
          const reach = Math.max(s.r, s.halo) + 1;
          for (let x = s.x - layer.width; x < area.width + reach; x += layer.width) {
            for (let y = s.y - layer.height; y < area.height + reach; y += layer.height) {
              if (x + reach <= 0 || y + reach <= 0 || x - reach >= area.width || y - reach >= area.height) continue;
              const inside = windows.some(
                (w) => w.left <= x - reach && x + reach <= w.left + w.width && w.top <= y - reach && y + reach <= w.top + w.height,
              );
              expect(inside, `${layer.name} star at ${x}, ${y}`).toBe(true);
            }
          }
        }
      }
    });
  });
});

describe('the sky’s frame watch', () => {
  /** Feeds `rate` a frame every `every` ms until `until`, stretch by stretch (visible unless `hidden` says
   * otherwise), with the learner's input at the times of `inputs`, and answers the time of the first
   * frame that found the window starved, or null. */
  function starved_at(rate: FrameRate, stretches: { every: number; until: number; hidden?: boolean }[], inputs: number[] = []): number | null {
    const pending = [...inputs];
    let now = 0;
    for (const { every, until, hidden } of stretches) {
      for (; now < until; now += every) {
        while (pending.length > 0 && pending[0] <= now) rate.input(pending.shift()!);
        if (rate.frame(now, !hidden)) return now;
      }
    }
    return null;
  }
  /** A rating every `every` ms from `from` until `until`: Space, then a key a second later. */
  const ratings = (every: number, from: number, until: number) =>
    Array.from({ length: Math.floor((until - from) / every) }, (_, i) => [from + i * every, from + i * every + 1_000]).flat();

  it.each([
    { case: 'smooth frames', stretches: [{ every: 16, until: 30_000 }], starved: null },
    { case: 'frames just fast enough', stretches: [{ every: 95, until: 30_000 }], starved: null },
    { case: 'three frames a second', stretches: [{ every: 333, until: 30_000 }], starved: 4_662 },
    { case: 'one slow stretch between smooth ones', stretches: [{ every: 16, until: 4_000 }, { every: 333, until: 6_100 }, { every: 16, until: 30_000 }], starved: null },
    { case: 'a hidden page, whose frames stop', stretches: [{ every: 16, until: 2_000 }, { every: 5_000, until: 30_000, hidden: true }, { every: 16, until: 40_000 }], starved: null },
    { case: 'the first frames after a long pause', stretches: [{ every: 16, until: 2_000 }, { every: 4_000, until: 10_000 }, { every: 16, until: 40_000 }], starved: null },
  ])('$case', ({ stretches, starved }) => {
    expect(starved_at(new FrameRate(), stretches)).toBe(starved);
  });

  // A busy machine draws the study page at three frames a second whether the sky moves or not, and
  // each rating costs it a long frame of its own.
  const busy = (until: number) => ({ every: 333, until });
  /** Three frames a second, with a long frame (1.2 s) answering each input. */
  function busy_with_long_frames(inputs: number[], until: number): { every: number; until: number }[] {
    const stretches: { every: number; until: number }[] = [];
    for (const at of inputs) stretches.push({ every: 333, until: at + 1 }, { every: 1_200, until: at + 1_201 });
    stretches.push({ every: 333, until });
    return stretches;
  }
  it.each([
    { case: 'a rating every 2.7 s for 5 minutes', stretches: [busy(300_000)], inputs: ratings(2_700, 0, 300_000), starved: null },
    { case: 'a rating every 2.7 s, each answered by a long frame', stretches: busy_with_long_frames(ratings(2_700, 0, 300_000), 300_000), inputs: ratings(2_700, 0, 300_000), starved: null },
    { case: 'a learner who thinks 6 s over each card', stretches: [busy(300_000)], inputs: ratings(6_000, 0, 300_000), starved: null },
    // Idle after the last key (at 57.7 s): the settling time, then two slow stretches of their own.
    { case: 'idle after study', stretches: [busy(100_000)], inputs: ratings(2_700, 0, 60_000), starved: 65_601 },
    // A slow stretch before a key does not add up with those after it (alone, the first frames
    // found the window starved at 4.7 s, as above).
    { case: 'a key between two slow stretches', stretches: [busy(30_000)], inputs: [3_000], starved: 10_989 },
    { case: 'a key while the frames keep up', stretches: [{ every: 16, until: 30_000 }], inputs: [5_000], starved: null },
  ])('leaves out the learner’s input and the page’s answer to it: $case', ({ stretches, inputs, starved }) => {
    expect(starved_at(new FrameRate(), stretches, inputs)).toBe(starved);
  });

  it('holds the sky twice as long each time, up to a few minutes', () => {
    expect([1, 2, 3].map(hold_ms)).toEqual([60_000, 120_000, 240_000]);
    expect(hold_ms(30)).toBe(LONGEST_HOLD_MS);
    expect(LONGEST_HOLD_MS).toBeLessThanOrEqual(5 * 60_000);
  });
});

describe('font preloading', () => {
  it('asks for every listed face with its sample and ignores failures', () => {
    const load = vi
      .fn()
      .mockImplementationOnce(() => {
        throw new Error('refused');
      })
      .mockImplementationOnce(() => Promise.reject(new Error('no file')))
      .mockResolvedValue([]);
    preload_fonts({ load });
    expect(load.mock.calls).toEqual(
      PRELOADED_FACES.map(([weight, family, sample]) => [`${weight} 1em "${family}"`, sample]),
    );
    expect(load).toHaveBeenCalledWith('400 1em "Pretendard Hangul"', '가');
    expect(load).toHaveBeenCalledTimes(8);
  });
});
