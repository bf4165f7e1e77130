// The others' carets and selections over live text controls in Chromium: a caret bar and a
// selection land where the text puts them in a text area and in an input, whatever the scrolling;
// what lies outside the control's client box is not shown; forced colours change the marks.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { use_kit_page } from './kit_page';

let page: Page;
use_kit_page((opened) => (page = opened));

interface Other {
  connection: string;
  name: string;
  anchor: number;
  head: number;
  typing?: boolean;
}
type Kit = {
  presence(
    kind: 'input' | 'textarea',
    value: string,
    style: Record<string, string>,
    others: Other[],
    scroll?: { top?: number; left?: number },
  ): void;
};
interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
interface Drawn {
  field: Rect;
  client: Rect;
  clipOverflow: string;
  advance: number;
  carets: Record<string, Rect | null>;
  marks: Record<string, Rect[]>;
  labels: Record<string, Rect | null>;
  markStyle: { background: string; opacity: string } | null;
  labelStyle: Record<string, string> | null;
}

// One character of the monospaced face is `advance` wide; a line is 20 px high; the box has a
// 2 px border and 6 px by 8 px padding.
const STYLE = {
  font: '16px/20px monospace',
  border: '2px solid #888',
  padding: '6px 8px',
  width: '300px',
  boxSizing: 'content-box',
};
const EDGE = { left: 2 + 8, top: 2 + 6 };
const LINE = 20;

async function show(kind: 'input' | 'textarea', value: string, style: Record<string, string>, others: Other[], scroll = {}): Promise<Drawn> {
  await page.evaluate(
    ([kind, value, style, others, scroll]) =>
      (window as unknown as { kit: Kit }).kit.presence(kind, value, style, others, scroll),
    [kind, value, { ...STYLE, ...style }, others, scroll] as const,
  );
  return drawn();
}

async function drawn(): Promise<Drawn> {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  return page.evaluate(() => {
    const rect = (element: Element): { left: number; top: number; right: number; bottom: number } => {
      const { left, top, right, bottom } = element.getBoundingClientRect();
      return { left, top, right, bottom };
    };
    const field = document.getElementById('field') as HTMLInputElement;
    const overlay = field.nextElementSibling as HTMLElement;
    const clip = overlay.firstElementChild as HTMLElement;
    const context = document.createElement('canvas').getContext('2d')!;
    context.font = getComputedStyle(field).font;
    const carets: Record<string, unknown> = {};
    const marks: Record<string, unknown> = {};
    const labels: Record<string, unknown> = {};
    for (const group of overlay.querySelectorAll<HTMLElement>('[data-presence]')) {
      const key = group.dataset.presence!;
      const caret = group.querySelector<HTMLElement>('[data-presence-caret]')!;
      carets[key] = caret.style.display === 'none' ? null : rect(caret);
      marks[key] = [...group.querySelectorAll('[data-presence-mark]')].map(rect);
      const label = overlay.querySelector<HTMLElement>(`[data-presence-label="${key}"]`)!;
      labels[key] = label.style.display === 'none' ? null : rect(label);
    }
    const mark = overlay.querySelector<HTMLElement>('[data-presence-mark]');
    const label = overlay.querySelector<HTMLElement>('[data-presence-label]');
    const labelStyle = label && getComputedStyle(label);
    const outer = rect(field);
    return {
      field: outer,
      client: rect(clip),
      clipOverflow: getComputedStyle(clip).overflow,
      advance: context.measureText('0').width,
      carets,
      marks,
      labels,
      markStyle: mark ? { background: mark.style.background, opacity: mark.style.opacity } : null,
      labelStyle: labelStyle && {
        font: `${labelStyle.fontWeight} ${labelStyle.fontSize}/${labelStyle.lineHeight}`,
        padding: labelStyle.padding,
        radii: labelStyle.borderRadius,
        colour: labelStyle.color,
      },
    } as never;
  });
}

const near = (actual: number, expected: number, within = 1.5) =>
  expect(Math.abs(actual - expected), `${actual} vs ${expected}`).toBeLessThanOrEqual(within);
const middle = (r: Rect) => ({ x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 });

describe('the presence overlay', () => {
  it('puts carets and selections where the text lies in a text area', async () => {
    const value = 'alpha beta\ngamma delta\nepsilon';
    const d = await show('textarea', value, { height: `${5 * LINE}px` }, [
      { connection: 'caret', name: 'Mina', anchor: 14, head: 14 },
      { connection: 'range', name: 'Bo', anchor: 2, head: 15, typing: true },
      { connection: 'end', name: 'Jo', anchor: value.length, head: value.length },
    ]);
    const x = (column: number) => d.field.left + EDGE.left + column * d.advance;
    const y = (line: number) => d.field.top + EDGE.top + line * LINE + LINE / 2;
    near(middle(d.carets.caret!).x, x(3));
    near(middle(d.carets.caret!).y, y(1), 2);
    near(d.carets.caret!.right - d.carets.caret!.left, 2, 0.01);
    near(middle(d.carets.end!).x, x(7));
    near(middle(d.carets.end!).y, y(2), 2);
    // The range runs from line 0, column 2 to line 1, column 4, its caret at the end.
    const [first, second] = d.marks.range;
    expect(d.marks.range).toHaveLength(2);
    near(first.left, x(2));
    near(middle(first).y, y(0), 2);
    near(second.left, x(0));
    near(second.right, x(4));
    near(middle(d.carets.range!).x, x(4));
    // Labels sit on top of their caret while they show: newcomers and typists alike.
    for (const key of ['caret', 'range', 'end']) {
      near(d.labels[key]!.bottom, d.carets[key]!.top, 1);
      near(d.labels[key]!.left, middle(d.carets[key]!).x, 1.5);
    }
    expect(d.markStyle!.background).toMatch(/^rgba?\(/);
    expect(d.labelStyle).toEqual({ font: '600 10.5px/14.7px', padding: '1px 6px', radii: '6px 6px 6px 0px', colour: 'rgb(11, 10, 14)' });
  });

  it('puts a caret after a final line break on the new line, and one in an empty field at its start', async () => {
    let d = await show('textarea', 'one\n', { height: `${5 * LINE}px` }, [{ connection: 'c', name: 'C', anchor: 4, head: 4 }]);
    near(middle(d.carets.c!).x, d.field.left + EDGE.left);
    near(middle(d.carets.c!).y, d.field.top + EDGE.top + LINE + LINE / 2, 2);
    d = await show('textarea', '', { height: `${5 * LINE}px` }, [{ connection: 'c', name: 'C', anchor: 0, head: 0 }]);
    near(middle(d.carets.c!).x, d.field.left + EDGE.left);
    near(middle(d.carets.c!).y, d.field.top + EDGE.top + LINE / 2, 2);
  });

  it('follows a transformed control', async () => {
    const d = await show('textarea', 'alpha beta\ngamma', { height: `${5 * LINE}px`, transform: 'scale(2)', transformOrigin: '0 0' }, [
      { connection: 'c', name: 'C', anchor: 14, head: 14 },
    ]);
    near(middle(d.carets.c!).x, d.field.left + 2 * (EDGE.left + 3 * d.advance), 3);
    near(middle(d.carets.c!).y, d.field.top + 2 * (EDGE.top + LINE + LINE / 2), 4);
  });

  it('puts a caret on the centred line of an input', async () => {
    const d = await show('input', 'hello presence world', { height: '40px' }, [{ connection: 'c', name: 'Mina', anchor: 5, head: 5 }]);
    near(middle(d.carets.c!).x, d.field.left + EDGE.left + 5 * d.advance);
    near(middle(d.carets.c!).y, (d.field.top + d.field.bottom) / 2, 2);
  });

  it('clips to the client box of a scrolled text area', async () => {
    const value = Array.from({ length: 20 }, (_, i) => `line ${String(i).padStart(2, '0')}`).join('\n');
    const lineStart = (line: number) => line * 8;
    const d = await show(
      'textarea',
      value,
      { height: `${5 * LINE}px` },
      [
        { connection: 'above', name: 'Up', anchor: lineStart(0) + 2, head: lineStart(0) + 2 },
        { connection: 'seen', name: 'Seen', anchor: lineStart(4) + 3, head: lineStart(4) + 3 },
        { connection: 'below', name: 'Down', anchor: lineStart(12), head: lineStart(12) },
        { connection: 'range', name: 'Range', anchor: lineStart(1), head: lineStart(5) + 4 },
      ],
      { top: 3 * LINE },
    );
    expect(d.carets.above).toBeNull();
    expect(d.labels.above).toBeNull();
    expect(d.carets.below).toBeNull();
    near(middle(d.carets.seen!).y, d.field.top + EDGE.top + (4 - 3) * LINE + LINE / 2, 2);
    near(middle(d.carets.seen!).x, d.field.left + EDGE.left + 3 * d.advance);
    // The client box: inside the border, without the scroll bar.
    near(d.client.left, d.field.left + 2, 0.5);
    near(d.client.top, d.field.top + 2, 0.5);
    near(d.client.bottom, d.field.bottom - 2, 0.5);
    expect(d.client.right).toBeLessThanOrEqual(d.field.right - 2 + 0.5);
    expect(d.clipOverflow).toBe('hidden');
    // Lines 1 to 5 are marked; lines 1 and 2 are scrolled away above the client box.
    expect(d.marks.range).toHaveLength(5);
    expect(d.marks.range[0].bottom).toBeLessThan(d.client.top);
    near(middle(d.marks.range[2]).y, d.field.top + EDGE.top + LINE / 2, 2);
  });

  it('follows the horizontal scrolling of an input', async () => {
    const value = 'abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz';
    const d = await show('input', value, {}, [
      { connection: 'gone', name: 'Gone', anchor: 2, head: 2 },
      { connection: 'seen', name: 'Seen', anchor: 30, head: 30 },
    ], { left: 100 });
    const scrolled = await page.evaluate(() => (document.getElementById('field') as HTMLInputElement).scrollLeft);
    expect(scrolled).toBeGreaterThan(0);
    expect(d.carets.gone).toBeNull();
    near(middle(d.carets.seen!).x, d.field.left + EDGE.left + 30 * d.advance - scrolled);
  });

  it('redraws on scrolling and draws forced-colour marks', async () => {
    const value = Array.from({ length: 20 }, (_, i) => `row ${i}`).join('\n');
    let d = await show('textarea', value, { height: `${3 * LINE}px` }, [{ connection: 'r', name: 'R', anchor: 0, head: 5 }]);
    const before = d.marks.r[0].top;
    await page.evaluate(() => ((document.getElementById('field') as HTMLTextAreaElement).scrollTop = 30));
    d = await drawn();
    near(d.marks.r[0].top, before - 30, 0.5);
    await page.emulateMedia({ forcedColors: 'active' });
    d = await drawn();
    expect(d.markStyle).toEqual({ background: 'highlight', opacity: '0.45' });
    await page.emulateMedia({ forcedColors: 'none' });
  });

  it('redraws when the control changes size', async () => {
    const value = 'abcdefghijklmnopqrstuvwxyz0123';
    let d = await show('textarea', value, { height: `${5 * LINE}px` }, [{ connection: 'c', name: 'C', anchor: 15, head: 15 }]);
    near(middle(d.carets.c!).x, d.field.left + EDGE.left + 15 * d.advance);
    // Ten characters to a line: the caret moves to the second line's sixth place.
    await page.evaluate((width) => ((document.getElementById('field') as HTMLTextAreaElement).style.width = `${width}px`), 10 * d.advance + 1);
    d = await drawn();
    near(middle(d.carets.c!).x, d.field.left + EDGE.left + 5 * d.advance);
    near(middle(d.carets.c!).y, d.field.top + EDGE.top + LINE + LINE / 2, 2);
  });
});
