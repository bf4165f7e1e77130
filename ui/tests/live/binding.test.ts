import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as Y from 'yjs';
import {
  bindText,
  composeDeltas,
  moveChange,
  smallestChange,
  type BindingEvent,
  type Delta,
  type TextBinding,
} from '../../src/live/binding';
import { replaceText } from '../../src/live/text_change';
import { synced_docs } from './synced_docs';

const GRIN = '\u{1F600}'; // two units: D83D DE00
const SQUARE = '\u{1F200}'; // two units: D83C DE00, the same low half as GRIN
const THUMB = '\u{1F44D}\u{1F3FD}'; // a thumb with a skin tone: two code points, one character
const FLAG = '\u{1F1E9}\u{1F1EA}'; // the German flag: two regional indicators, one character
const CODER = '\u{1F469}\u200D\u{1F4BB}'; // a woman and a laptop joined: three code points, one character

describe('the smallest change', () => {
  it.each([
    ['', '', { index: 0, remove: 0, insert: '' }],
    ['', 'a', { index: 0, remove: 0, insert: 'a' }],
    ['hello', 'help', { index: 3, remove: 2, insert: 'p' }],
    ['aXa', 'aa', { index: 1, remove: 1, insert: '' }],
    ['abc', 'abc', { index: 3, remove: 0, insert: '' }],
    // "a" typed between two emoji is one insertion of one unit.
    [GRIN + GRIN, GRIN + 'a' + GRIN, { index: 2, remove: 0, insert: 'a' }],
    // A shared high half does not make a prefix, a shared low half does not make a suffix.
    [GRIN, '\u{1F601}', { index: 0, remove: 2, insert: '\u{1F601}' }],
    [GRIN, SQUARE, { index: 0, remove: 2, insert: SQUARE }],
    [GRIN, SQUARE + GRIN, { index: 0, remove: 0, insert: SQUARE }],
    [GRIN + 'b', GRIN + GRIN + 'b', { index: 2, remove: 0, insert: GRIN }],
    ['x' + GRIN + 'y', 'x' + SQUARE + 'y', { index: 1, remove: 2, insert: SQUARE }],
  ])('%j to %j', (before, after, change) => {
    expect(smallestChange(before, after)).toEqual(change);
  });

  it('replaces a shared text by the smallest change, leaving the rest of its items alone', () => {
    const doc = new Y.Doc();
    const text = doc.getText('t');
    text.insert(0, GRIN + GRIN);
    const deltas: Delta[] = [];
    text.observe((event) => deltas.push(event.delta as Delta));
    replaceText(text, GRIN + 'a' + GRIN);
    replaceText(text, GRIN + 'a' + GRIN);
    expect(deltas).toEqual([[{ retain: 2 }, { insert: 'a' }]]);
  });
});

/** The text a delta makes of `text`. */
function applyDelta(text: string, delta: readonly object[]): string {
  let out = '';
  let at = 0;
  for (const op of delta as Delta) {
    if ('retain' in op) {
      out += text.slice(at, at + op.retain);
      at += op.retain;
    } else if ('delete' in op) at += op.delete;
    else out += typeof op.insert === 'string' ? op.insert : '*';
  }
  return out + text.slice(at);
}

describe('composing deltas', () => {
  it.each<[string, Delta, Delta, Delta]>([
    ['nothing', [], [], []],
    ['an insertion into an insertion', [{ insert: 'ab' }], [{ retain: 1 }, { insert: 'x' }], [{ insert: 'axb' }]],
    ['a deletion before an insertion', [{ retain: 2 }, { insert: 'x' }], [{ delete: 1 }], [{ delete: 1 }, { retain: 1 }, { insert: 'x' }]],
    ['a deletion of inserted text cancels it', [{ retain: 1 }, { insert: 'xy' }], [{ retain: 2 }, { delete: 1 }], [{ retain: 1 }, { insert: 'x' }]],
    ['deletions merge', [{ delete: 1 }], [{ delete: 1 }], [{ delete: 2 }]],
    ['trailing retains go', [{ retain: 5 }], [{ retain: 2 }], []],
    [
      'an insertion before a deletion',
      [{ retain: 3 }, { delete: 2 }],
      [{ retain: 1 }, { insert: 'q' }],
      [{ retain: 1 }, { insert: 'q' }, { retain: 2 }, { delete: 2 }],
    ],
    ['a deletion across inserted and old text', [{ insert: 'ab' }], [{ retain: 1 }, { delete: 2 }], [{ insert: 'a' }, { delete: 1 }]],
    ['an embedded value counts one', [{ insert: { image: 1 } }], [{ retain: 1 }, { insert: 'a' }], [{ insert: { image: 1 } }, { insert: 'a' }]],
  ])('%s', (_, first, second, composed) => {
    expect(composeDeltas(first, second)).toEqual(composed);
  });

  it('does what the two deltas do one after the other, as the shared text reports them', () => {
    let seed = 7;
    const random = (below: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % below;
    };
    for (let round = 0; round < 40; round++) {
      const doc = new Y.Doc();
      const text = doc.getText('t');
      text.insert(0, 'abcdefghij');
      const start = text.toString();
      const deltas: Delta[] = [];
      text.observe((event) => deltas.push(event.delta as Delta));
      for (let step = 0; step < 2; step++) {
        doc.transact(() => {
          for (let edit = 0; edit < 3; edit++) {
            const at = random(text.length + 1);
            if (random(2) === 0) text.insert(at, 'XYZ'.slice(0, 1 + random(3)));
            else text.delete(at, Math.min(text.length - at, 1 + random(3)));
          }
        });
      }
      const composed = composeDeltas(deltas[0] ?? [], deltas[1] ?? []);
      expect(applyDelta(start, composed)).toBe(text.toString());
    }
  });
});

describe('a change moved over changes of others', () => {
  it.each<[string, { index: number; remove: number; insert: string }, Delta, ReturnType<typeof moveChange>]>([
    ['over nothing', { index: 1, remove: 1, insert: 'X' }, [], { at: 1, ranges: [[1, 2]], insert: 'X' }],
    // "abcd" with "bc" composed over; someone else deletes "bc": nothing is left to delete.
    ['over a deletion of what it replaces', { index: 1, remove: 2, insert: '한' }, [{ retain: 1 }, { delete: 2 }], { at: 1, ranges: [], insert: '한' }],
    ['over a deletion of part of it', { index: 1, remove: 2, insert: '한' }, [{ retain: 2 }, { delete: 1 }], { at: 1, ranges: [[1, 2]], insert: '한' }],
    ['over an insertion at its point', { index: 2, remove: 0, insert: '한' }, [{ retain: 2 }, { insert: 'xy' }], { at: 4, ranges: [], insert: '한' }],
    ['over an insertion before it', { index: 2, remove: 0, insert: '한' }, [{ insert: 'xy' }], { at: 4, ranges: [], insert: '한' }],
    ['over an insertion after it', { index: 2, remove: 0, insert: '한' }, [{ retain: 3 }, { insert: 'z' }], { at: 2, ranges: [], insert: '한' }],
    [
      'over an insertion inside what it deletes',
      { index: 1, remove: 3, insert: 'Q' },
      [{ retain: 2 }, { insert: 'zz' }],
      { at: 1, ranges: [[1, 2], [4, 6]], insert: 'Q' },
    ],
    ['over a deletion before it', { index: 2, remove: 1, insert: 'X' }, [{ delete: 1 }], { at: 1, ranges: [[1, 2]], insert: 'X' }],
  ])('%s', (_, change, delta, moved) => {
    expect(moveChange(change, delta)).toEqual(moved);
  });
});


/** The learner's typing: the control's new value and caret, then its input event. */
function typeInto(control: HTMLTextAreaElement, value: string, caret = value.length, composing = false): void {
  control.value = value;
  control.setSelectionRange(caret, caret);
  control.dispatchEvent(new InputEvent('input', { inputType: composing ? 'insertCompositionText' : 'insertText', isComposing: composing }));
}

const compose = (control: HTMLTextAreaElement, type: string, data = '') =>
  control.dispatchEvent(new CompositionEvent(type, { data }));

const key = (control: HTMLTextAreaElement, init: KeyboardEventInit) => {
  const event = new KeyboardEvent('keydown', { cancelable: true, ctrlKey: true, ...init });
  control.dispatchEvent(event);
  return event.defaultPrevented;
};

describe('binding a text control to a shared text', () => {
  let docs: ReturnType<typeof synced_docs>;
  let control: HTMLTextAreaElement;
  let events: BindingEvent[];
  let readonly: boolean;
  let binding: TextBinding;
  const origin = Symbol('test binding');

  function bind(leaf = 't', target = control): TextBinding {
    return bindText(docs.local.getText(leaf), target, origin, (event) => events.push(event), 500, () => readonly);
  }

  beforeEach(() => {
    docs = synced_docs();
    control = document.body.appendChild(document.createElement('textarea'));
    events = [];
    readonly = false;
    docs.local.getText('t').insert(0, 'hello');
    binding = bind();
  });
  afterEach(() => {
    binding.destroy();
    document.body.replaceChildren();
  });

  it('needs a shared text that belongs to a document', () => {
    expect(() => bindText(new Y.Text(), control, origin, () => {})).toThrow('A live field needs a Y.Text that belongs to a document.');
  });

  it('shows the shared text and sends typing as the smallest change', () => {
    expect(control.value).toBe('hello');
    typeInto(control, 'help!', 4);
    expect(docs.remote.getText('t').toString()).toBe('help!');
    expect(events).toEqual([{ kind: 'edit', change: { index: 3, remove: 2, insert: 'p!' } }]);
  });

  it.each<[string, (text: Y.Text) => void, number, number]>([
    ['an insertion before the caret moves it', (text) => text.insert(1, 'XY'), 5, 6],
    ['an insertion at the caret leaves it', (text) => text.insert(3, 'XY'), 3, 6],
    ['an insertion after the caret leaves it', (text) => text.insert(4, 'XY'), 3, 4],
    ['a deletion before the caret moves it back', (text) => text.delete(0, 2), 1, 2],
    ['a deletion around the caret takes it to the deletion', (text) => text.delete(2, 3), 2, 2],
  ])('a change of others: %s', (_, change, start, end) => {
    control.setSelectionRange(3, 4);
    change(docs.remote.getText('t'));
    expect(control.value).toBe(docs.remote.getText('t').toString());
    expect([control.selectionStart, control.selectionEnd]).toEqual([start, end]);
    expect(events).toEqual([]);
  });

  it('shows a change of others during a composition only once it ends, the caret after the syllable', () => {
    control.setSelectionRange(5, 5);
    compose(control, 'compositionstart');
    compose(control, 'compositionupdate', 'ㅎ');
    typeInto(control, 'helloㅎ', 6, true);
    docs.remote.getText('t').insert(0, 'XY');
    expect(control.value).toBe('helloㅎ');
    compose(control, 'compositionupdate', '한');
    typeInto(control, 'hello한', 6, true);
    expect(docs.local.getText('t').toString()).toBe('XYhello');
    compose(control, 'compositionend', '한');
    expect(docs.remote.getText('t').toString()).toBe('XYhello한');
    expect(control.value).toBe('XYhello한');
    expect([control.selectionStart, control.selectionEnd]).toEqual([8, 8]);
    expect(events.map((event) => event.kind)).toEqual(['compositionstart', 'compositionupdate', 'deferred', 'compositionupdate', 'compositionend']);
    expect(events.at(-1)).toEqual({
      kind: 'compositionend',
      data: '한',
      change: { index: 5, remove: 0, insert: '한' },
      moved: { at: 7, ranges: [], insert: '한' },
    });
  });

  it('deletes text a composition replaced once when someone else deleted it meanwhile', () => {
    const text = docs.remote.getText('t');
    text.delete(0, text.length);
    text.insert(0, 'abcd');
    control.setSelectionRange(1, 3);
    compose(control, 'compositionstart');
    typeInto(control, 'a한d', 2, true);
    text.delete(1, 2);
    text.insert(0, '>');
    compose(control, 'compositionend', '한');
    expect(text.toString()).toBe('>a한d');
    expect(control.value).toBe('>a한d');
    expect(control.selectionStart).toBe(3);
  });

  it('reports compositions left unfinished and ends one at the next input outside it', () => {
    compose(control, 'compositionstart');
    typeInto(control, 'helloㅎ', 6, true);
    compose(control, 'compositionstart');
    control.dispatchEvent(new FocusEvent('blur'));
    expect(binding.composing).toBe(true);
    typeInto(control, 'hello호!');
    expect(binding.composing).toBe(false);
    expect(docs.remote.getText('t').toString()).toBe('hello호!');
    expect(events.slice(1)).toEqual([
      { kind: 'unconfirmed', reason: 'compositionstart', value: 'helloㅎ' },
      { kind: 'unconfirmed', reason: 'blur', value: 'helloㅎ' },
      {
        kind: 'unconfirmed-end',
        data: '',
        change: { index: 5, remove: 0, insert: '호!' },
        moved: { at: 5, ranges: [], insert: '호!' },
      },
    ]);
  });

  it('withholds what is typed or composed while read-only and shows the shared text again', () => {
    readonly = true;
    typeInto(control, 'hello!');
    compose(control, 'compositionstart');
    typeInto(control, 'hello한', 6, true);
    docs.remote.getText('t').insert(0, 'XY');
    compose(control, 'compositionend', '한');
    expect(docs.local.getText('t').toString()).toBe('XYhello');
    expect(control.value).toBe('XYhello');
    expect(events.filter((event) => event.kind === 'withheld')).toEqual([
      { kind: 'withheld', value: 'hello!', change: { index: 5, remove: 0, insert: '!' }, typed: true },
      { kind: 'withheld', value: 'hello한', change: { index: 5, remove: 0, insert: '한' }, typed: false },
    ]);
    // Typing once the field may be written again changes only what is typed.
    readonly = false;
    typeInto(control, 'XYhello?');
    expect(docs.remote.getText('t').toString()).toBe('XYhello?');
  });

  // Only a keystroke's worth replaces the draft an earlier keystroke kept; anything larger is
  // kept as its own draft, as a paste is. A keystroke's worth is one character as the learner
  // sees it, however many code points it takes.
  it.each<[string, string, string, boolean, string?]>([
    ['a typed character', 'insertText', 'hello!', true],
    ['a typed emoji', 'insertText', `hello${GRIN}`, true],
    ['a typed emoji with its skin tone', 'insertText', `hello${THUMB}`, true],
    ['a typed flag', 'insertText', `hello${FLAG}`, true],
    ['a typed letter with its combining accent', 'insertText', 'helloe\u0301', true],
    ['a deleted character', 'deleteContentBackward', 'hell', true],
    ['one Backspace over people joined into one emoji', 'deleteContentBackward', 'hello', true, `hello${CODER}`],
    ['a character typed over another', 'insertText', 'hellO', true],
    ['two flags typed at once', 'insertText', `hello${FLAG}${FLAG}`, false],
    ['an autocorrection', 'insertReplacementText', 'yellow', false],
    ['a dictated phrase', 'insertText', 'hello there', false],
    ['an input method’s commit without a composition', 'insertText', 'hello한국', false],
    ['a cut', 'deleteByCut', 'he', false],
    ['a pasted character', 'insertFromPaste', 'hello!', false],
    ['a dropped text', 'insertFromDrop', 'hello there', false],
  ])('withholds %s (%s, giving %j) in a read-only field; a keystroke: %s', (_, inputType, value, typed, shown = 'hello') => {
    replaceText(docs.local.getText('t'), shown);
    readonly = true;
    control.value = value;
    control.dispatchEvent(new InputEvent('input', { inputType }));
    expect(events).toEqual([expect.objectContaining({ kind: 'withheld', value, typed })]);
    expect(control.value).toBe(shown);
  });

  describe('undo and redo', () => {
    let other: HTMLTextAreaElement;
    let otherBinding: TextBinding;
    beforeEach(() => {
      other = document.body.appendChild(document.createElement('textarea'));
      otherBinding = bind('u', other);
    });
    afterEach(() => {
      otherBinding.destroy();
    });

    it('undoes only the learner’s own changes in this field', () => {
      typeInto(control, 'hello world');
      docs.remote.getText('t').insert(0, '> ');
      typeInto(other, 'elsewhere');
      expect(key(control, { key: 'z' })).toBe(true);
      expect(docs.remote.getText('t').toString()).toBe('> hello');
      expect(control.value).toBe('> hello');
      expect(docs.local.getText('u').toString()).toBe('elsewhere');
      expect(key(control, { key: 'z' })).toBe(true);
      expect(control.value).toBe('> hello');
      expect(key(control, { key: 'Z', shiftKey: true })).toBe(true);
      expect(control.value).toBe('> hello world');
    });

    it.each<[string, (control: HTMLTextAreaElement) => void]>([
      ['Ctrl+Z and Ctrl+Y', (target) => (key(target, { key: 'z' }), key(target, { key: 'y' }))],
      ['Cmd+Z and Cmd+Shift+Z', (target) => (key(target, { key: 'z', ctrlKey: false, metaKey: true }), key(target, { key: 'z', metaKey: true, shiftKey: true }))],
      [
        'the history input types',
        (target) => {
          for (const inputType of ['historyUndo', 'historyRedo'])
            target.dispatchEvent(new InputEvent('beforeinput', { inputType, cancelable: true }));
        },
      ],
    ])('%s undo and redo', (_, undoThenRedo) => {
      typeInto(control, 'hello!');
      const seen: string[] = [];
      docs.local.getText('t').observe(() => seen.push(control.value));
      undoThenRedo(control);
      expect(seen).toEqual(['hello', 'hello!']);
    });

    it('joins changes made within the capture time', () => {
      typeInto(control, 'hello a');
      typeInto(control, 'hello ab');
      binding.undo.undo();
      expect(control.value).toBe('hello');
      // With no capture time every change is a step of its own.
      binding.destroy();
      binding = bindText(docs.local.getText('t'), control, origin, () => {}, 0);
      typeInto(control, 'hello a');
      typeInto(control, 'hello ab');
      binding.undo.undo();
      expect(control.value).toBe('hello a');
    });

    it('does nothing during a composition or while read-only', () => {
      typeInto(control, 'hello!');
      compose(control, 'compositionstart');
      key(control, { key: 'z' });
      expect(docs.local.getText('t').toString()).toBe('hello!');
      compose(control, 'compositionend');
      readonly = true;
      expect(key(control, { key: 'z' })).toBe(true);
      expect(docs.local.getText('t').toString()).toBe('hello!');
    });
  });
});
