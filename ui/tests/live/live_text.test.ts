import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import type { PresenceSource } from '../../src/live/presence_overlay';
import { liveText, reportPresence } from '../../src/live/live_text';
import type { FieldBinding } from '../../src/live/model.svelte';
import { decodeCaret, type Caret } from '../../src/live/presence';

function typeInto(control: HTMLTextAreaElement, value: string, composing = false): void {
  control.value = value;
  control.dispatchEvent(new InputEvent('input', { isComposing: composing }));
}

const compose = (control: HTMLTextAreaElement, type: string, data = '') =>
  control.dispatchEvent(new CompositionEvent(type, { data }));

/** A field of the card model whose callbacks are kept by name. */
function field(text: Y.Text, readonly = false) {
  const calls: unknown[][] = [];
  const binding: FieldBinding = {
    text,
    readonly,
    oncomposing: (flag) => calls.push(['composing', flag]),
    onwithheld: (value, typed) => calls.push(['withheld', value, typed]),
  };
  return { binding, calls };
}

let doc: Y.Doc;
let control: HTMLTextAreaElement;
beforeEach(() => {
  doc = new Y.Doc();
  doc.getText('a').insert(0, 'first text');
  doc.getText('b').insert(0, 'second');
  control = document.body.appendChild(document.createElement('textarea'));
});
afterEach(() => document.body.replaceChildren());

describe('the editor’s control binding', () => {
  it('reports the composing flag after every event and what a read-only field withheld', () => {
    const { binding, calls } = field(doc.getText('a'));
    const action = liveText(control, binding);
    compose(control, 'compositionstart');
    compose(control, 'compositionupdate', 'ㅎ');
    typeInto(control, 'first textㅎ', true);
    compose(control, 'compositionend', 'ㅎ');
    const readonly = field(doc.getText('a'), true);
    action.update(readonly.binding);
    typeInto(control, 'first text!');
    expect(calls).toEqual([
      ['composing', true],
      ['composing', true],
      ['composing', false],
    ]);
    expect(readonly.calls).toEqual([
      ['composing', false],
      ['withheld', 'first text!', true],
    ]);
    expect(doc.getText('a').toString()).toBe('first textㅎ');
    action.destroy();
  });

  it('rebinds to a different text, ending the old field’s composition and keeping the selection', () => {
    const first = field(doc.getText('a'));
    const action = liveText(control, first.binding);
    control.focus();
    control.setSelectionRange(3, 9);
    compose(control, 'compositionstart');
    const second = field(doc.getText('b'));
    action.update(second.binding);
    expect(first.calls.at(-1)).toEqual(['composing', false]);
    expect(control.value).toBe('second');
    expect([control.selectionStart, control.selectionEnd]).toEqual([3, 6]);
    typeInto(control, 'second!');
    expect(doc.getText('b').toString()).toBe('second!');
    expect(doc.getText('a').toString()).toBe('first text');
    expect(second.calls).toEqual([['composing', false]]);
    action.destroy();
  });

  it('lets its field go on when it is destroyed during a composition', () => {
    const { binding, calls } = field(doc.getText('a'));
    const action = liveText(control, binding);
    compose(control, 'compositionstart');
    action.destroy();
    expect(calls).toEqual([
      ['composing', true],
      ['composing', false],
    ]);
    typeInto(control, 'after');
    expect(doc.getText('a').toString()).toBe('first text');
  });
});

describe('reporting the learner’s presence', () => {
  const card = () => {
    const here = vi.fn<(selection: Caret | null) => void>();
    const typed = vi.fn();
    return { doc, here, typed, fake: { doc, here, typed } as unknown as PresenceSource };
  };
  /** The last reported selection as indices in the text. */
  const last = (here: ReturnType<typeof card>['here']) => {
    const selection = here.mock.calls.at(-1)![0];
    if (selection === null) return null;
    const text = doc.getText(selection.leaf);
    return { leaf: selection.leaf, anchor: decodeCaret(doc, text, selection.anchor), head: decodeCaret(doc, text, selection.head) };
  };

  it.each<[string, 'forward' | 'backward', { anchor: number; head: number }]>([
    ['a forward selection', 'forward', { anchor: 2, head: 5 }],
    ['a backward selection', 'backward', { anchor: 5, head: 2 }],
  ])('reports %s as positions in the card’s shared text', (_, direction, expected) => {
    const { here, fake } = card();
    control.value = 'first text';
    control.setSelectionRange(2, 5, direction);
    const remove = reportPresence(fake, doc.getText('a'), control, () => false);
    control.focus();
    expect(last(here)).toEqual({ leaf: 'a', ...expected });
    remove();
  });

  it('reports the composition’s start while composing, calls typed on input, and nothing on blur', () => {
    const { here, typed, fake } = card();
    let composing = false;
    control.value = 'first text';
    const remove = reportPresence(fake, doc.getText('a'), control, () => composing);
    control.focus();
    control.setSelectionRange(5, 5);
    compose(control, 'compositionstart');
    composing = true;
    control.value = 'firstㅎ text';
    control.setSelectionRange(6, 6);
    compose(control, 'compositionupdate', 'ㅎ');
    expect(last(here)).toEqual({ leaf: 'a', anchor: 5, head: 5 });
    expect(typed).toHaveBeenCalledTimes(1);
    typeInto(control, 'firstㅎ text', true);
    expect(typed).toHaveBeenCalledTimes(2);
    control.blur();
    expect(here.mock.calls.at(-1)).toEqual([null]);
    remove();
  });

  it('reports nothing without the focus, null for a text outside the card, and stops when removed', () => {
    const { here, fake } = card();
    const scratch = new Y.Doc().getText('scratch');
    const remove = reportPresence(fake, scratch, control, () => false);
    typeInto(control, 'typed');
    expect(here).not.toHaveBeenCalled();
    control.focus();
    expect(here.mock.calls.at(-1)).toEqual([null]);
    remove();
    here.mockClear();
    control.blur();
    control.focus();
    expect(here).not.toHaveBeenCalled();
  });
});
