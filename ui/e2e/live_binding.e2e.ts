// The live text binding in Chromium under a real input method composition (driven through the
// DevTools protocol): a change of another learner that arrives mid-composition shows only once
// the composition ends, and text the composition replaced that the other learner deleted is
// deleted once. Undo from the keyboard takes back only the learner's own typing.
import { beforeEach, describe, expect, it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { use_kit_page } from './kit_page';

interface LivePage {
  remote: { insert(index: number, text: string): void; delete(index: number, length: number): void; toString(): string };
  events: { kind: string }[];
  reset(text: string, start: number, end?: number): void;
}
declare const live: LivePage;

let page: Page;
let session: CDPSession;
use_kit_page(async (opened) => {
  page = opened;
  session = await page.context().newCDPSession(page);
}, 'binding');

/** The text area's value and selection, and the other learner's text. */
const state = () =>
  page.evaluate(() => {
    const field = document.getElementById('field') as HTMLTextAreaElement;
    return { value: field.value, start: field.selectionStart, end: field.selectionEnd, remote: live.remote.toString() };
  });

/** Shows `text` as the composition's current, unconfirmed text. */
const composing = (text: string) =>
  session.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });

describe('a composition in a bound text area', () => {
  beforeEach(async () => {
    await page.evaluate(() => live.events.splice(0));
  });

  it('shows a change of another learner only after the composition ends, the caret after the syllable', async () => {
    await page.evaluate(() => live.reset('hello', 5));
    await composing('ㅎ');
    await composing('하');
    await page.evaluate(() => live.remote.insert(0, 'XY'));
    expect(await state()).toMatchObject({ value: 'hello하', remote: 'XYhello' });
    await composing('한');
    await session.send('Input.insertText', { text: '한' });
    expect(await state()).toEqual({ value: 'XYhello한', start: 8, end: 8, remote: 'XYhello한' });
    const kinds = await page.evaluate(() => live.events.map((event) => event.kind));
    expect(kinds[0]).toBe('compositionstart');
    expect(kinds).toContain('deferred');
    expect(kinds.at(-1)).toBe('compositionend');
  });

  it('deletes the text a composition replaced once when the other learner deleted it meanwhile', async () => {
    await page.evaluate(() => live.reset('abcd', 1, 3));
    await composing('ㅎ');
    await page.evaluate(() => {
      live.remote.delete(1, 2);
      live.remote.insert(0, '>');
    });
    await composing('한');
    await session.send('Input.insertText', { text: '한' });
    expect(await state()).toEqual({ value: '>a한d', start: 3, end: 3, remote: '>a한d' });
  });
});

describe('undo in a bound text area', () => {
  it('takes back the learner’s typing and leaves the other learner’s change', async () => {
    await page.evaluate(() => live.reset('hello', 5));
    await page.keyboard.insertText(' world');
    await page.evaluate(() => live.remote.insert(0, '> '));
    await page.keyboard.press('Control+z');
    expect(await state()).toMatchObject({ value: '> hello', remote: '> hello' });
    await page.keyboard.press('Control+Shift+z');
    expect(await state()).toMatchObject({ value: '> hello world', remote: '> hello world' });
  });
});
