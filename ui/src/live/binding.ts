// Binds an ordinary text control to a shared text: the learner's typing becomes the smallest
// change of the shared text, the changes of others show without moving the learner's caret, and
// input method compositions are never broken by changes that arrive while they are open (those
// are collected and the composed text is carried over them when the composition ends). Undo and
// redo work per control and only on the learner's own changes.
import * as Y from 'yjs';
import { graphemes } from '../lib/graphemes';
import { applyChange, smallestChange, type TextChange } from './text_change';

export { smallestChange, type TextChange };

/** One operation of a text's change as the shared text reports it. */
export type DeltaOp = { retain: number } | { delete: number } | { insert: string | object };
export type Delta = DeltaOp[];

/** A local change carried over changes of others: the insertion point and what is left to delete,
 * as sorted, merged, half-open ranges. */
export interface MovedChange {
  at: number;
  ranges: [number, number][];
  insert: string;
}

const opLength = (op: DeltaOp): number =>
  'retain' in op ? op.retain : 'delete' in op ? op.delete : typeof op.insert === 'string' ? op.insert.length : 1;

/** Reads a delta an operation, or part of one, at a time; past its end it retains for ever. */
class DeltaReader {
  private index = 0;
  private offset = 0;

  constructor(private readonly ops: readonly DeltaOp[]) {}

  more(): boolean {
    return this.index < this.ops.length;
  }

  kind(): 'retain' | 'delete' | 'insert' {
    const op = this.ops[this.index];
    return op === undefined || 'retain' in op ? 'retain' : 'delete' in op ? 'delete' : 'insert';
  }

  length(): number {
    const op = this.ops[this.index];
    return op === undefined ? Infinity : opLength(op) - this.offset;
  }

  take(most: number): DeltaOp {
    const op = this.ops[this.index];
    if (op === undefined) return { retain: most };
    const left = opLength(op) - this.offset;
    const count = Math.min(most, left);
    const from = this.offset;
    if (count === left) {
      this.index++;
      this.offset = 0;
    } else {
      this.offset += count;
    }
    if ('retain' in op) return { retain: count };
    if ('delete' in op) return { delete: count };
    return typeof op.insert === 'string' ? { insert: op.insert.slice(from, from + count) } : op;
  }
}

/** Appends an operation, merging it into the last one when both are of the same kind. */
function push(delta: Delta, op: DeltaOp): void {
  if (opLength(op) === 0) return;
  const last = delta.at(-1);
  if (last && 'retain' in last && 'retain' in op) last.retain += op.retain;
  else if (last && 'delete' in last && 'delete' in op) last.delete += op.delete;
  else if (last && 'insert' in last && 'insert' in op && typeof last.insert === 'string' && typeof op.insert === 'string')
    last.insert += op.insert;
  else delta.push({ ...op });
}

/** The one delta that does what `first` and then `second` do. */
export function composeDeltas(first: readonly DeltaOp[], second: readonly DeltaOp[]): Delta {
  const a = new DeltaReader(first);
  const b = new DeltaReader(second);
  const composed: Delta = [];
  while (a.more() || b.more()) {
    if (b.kind() === 'insert') push(composed, b.take(Infinity));
    else if (a.kind() === 'delete') push(composed, a.take(Infinity));
    else {
      const count = Math.min(a.length(), b.length());
      const mine = a.take(count);
      const theirs = b.take(count);
      // A retain of the second keeps the first's operation; its deletion deletes what the first
      // retained and cancels what the first inserted.
      if ('retain' in theirs) push(composed, mine);
      else if ('retain' in mine) push(composed, { delete: count });
    }
  }
  while (composed.length > 0 && 'retain' in composed.at(-1)!) composed.pop();
  return composed;
}

/** Where a position between units lands after a delta; an insertion exactly at it moves it right
 * only when `pushed`. */
export function movePosition(position: number, delta: readonly DeltaOp[], pushed: boolean): number {
  let old = 0;
  let moved = position;
  for (const op of delta) {
    if ('retain' in op) old += op.retain;
    else if ('delete' in op) {
      moved -= Math.min(op.delete, Math.max(0, position - old));
      old += op.delete;
    } else if (old < position || (pushed && old === position)) moved += opLength(op);
    if (old > position) break;
  }
  return moved;
}

/** Where the unit at `index` lands after a delta, or null when the delta deleted it. */
function moveUnit(index: number, delta: readonly DeltaOp[]): number | null {
  let old = 0;
  let moved = index;
  for (const op of delta) {
    if ('retain' in op) old += op.retain;
    else if ('delete' in op) {
      if (index < old + op.delete) return index >= old ? null : moved;
      moved -= op.delete;
      old += op.delete;
    } else moved += opLength(op);
    if (old > index) break;
  }
  return moved;
}

/** Carries a change made against a text over a delta of that text: the insertion point goes after
 * insertions made at it, and units the delta already deleted are not deleted again. */
export function moveChange(change: TextChange, delta: readonly DeltaOp[]): MovedChange {
  const ranges: [number, number][] = [];
  for (let index = change.index; index < change.index + change.remove; index++) {
    const to = moveUnit(index, delta);
    if (to === null) continue;
    const last = ranges.at(-1);
    if (last && last[1] === to) last[1] = to + 1;
    else ranges.push([to, to + 1]);
  }
  return { at: movePosition(change.index, delta, true), ranges, insert: change.insert };
}

export type BindingEvent =
  | { kind: 'edit'; change: TextChange }
  | { kind: 'compositionstart' | 'compositionupdate'; data: string }
  | { kind: 'compositionend' | 'unconfirmed-end'; data: string; change: TextChange; moved: MovedChange }
  | { kind: 'unconfirmed'; reason: 'compositionstart' | 'blur'; value: string }
  | { kind: 'deferred'; delta: Delta }
  // `typed`: the attempt is one keystroke's worth (a character typed or deleted), which a
  // read-only field sees once per key; a paste, a drop, a finished composition and any larger
  // change (an autocorrection, a dictation, a cut, an input method's commit) are not.
  | { kind: 'withheld'; value: string; change: TextChange; typed: boolean };

export type TextControl = HTMLInputElement | HTMLTextAreaElement;

export interface TextBinding {
  readonly undo: Y.UndoManager;
  readonly composing: boolean;
  destroy(): void;
}

const isHistory = (type: string) => type === 'historyUndo' || type === 'historyRedo';
/** Input types that bring in text at once instead of a keystroke's worth. */
const isPasted = (type: string) => type.startsWith('insertFrom');
/** Whether `change` of `before` is one keystroke's worth: at most one character typed, over at
 * most one character it replaces or that a key deletes. A character is what the learner sees as
 * one (a grapheme cluster): a key types an emoji with its skin tone or a flag at once, and one
 * Backspace deletes people joined into one emoji. */
const isKeystroke = (before: string, change: TextChange) =>
  graphemes(change.insert).length <= 1 && graphemes(before.slice(change.index, change.index + change.remove)).length <= 1;

/** Binds `control` to `text`; the binding's own transactions carry `origin`. */
export function bindText(
  text: Y.Text,
  control: TextControl,
  origin: unknown,
  onevent: (event: BindingEvent) => void,
  captureTimeout = 500,
  readonly: () => boolean = () => false,
): TextBinding {
  const doc = text.doc;
  if (!doc) throw new Error('A live field needs a Y.Text that belongs to a document.');
  const undo = new Y.UndoManager(text, { captureTimeout, trackedOrigins: new Set([origin]) });
  let known = text.toString();
  let composing = false;
  let base = '';
  let collected: Delta = [];

  const select = (start: number, end: number, direction = control.selectionDirection ?? 'none') => {
    const length = control.value.length;
    control.setSelectionRange(Math.min(start, length), Math.min(end, length), direction);
  };

  /** Puts the shared text into the control. */
  const show = () => {
    known = text.toString();
    if (control.value !== known) control.value = known;
  };

  /** Puts the shared text back after a change that may not be made, the caret where it was. */
  const putBack = (caret: number) => {
    show();
    select(caret, caret);
  };

  const input = (pasted: boolean) => {
    const value = control.value;
    if (value === known) return;
    const change = smallestChange(known, value);
    if (readonly()) {
      const typed = !pasted && isKeystroke(known, change);
      putBack(change.index);
      onevent({ kind: 'withheld', value, change, typed });
      return;
    }
    doc.transact(() => applyChange(text, change), origin);
    known = value;
    onevent({ kind: 'edit', change });
  };

  const finish = (kind: 'compositionend' | 'unconfirmed-end', data: string) => {
    composing = false;
    const others = collected;
    collected = [];
    const value = control.value;
    const change = smallestChange(base, value);
    if (readonly()) {
      // The changes of others collected meanwhile show with the shared text.
      putBack(change.index);
      onevent({ kind: 'withheld', value, change, typed: false });
      return;
    }
    const moved = moveChange(change, others);
    // What is left to delete lies at or after the insertion point, which its deletion leaves put.
    const at = moved.at;
    if (moved.ranges.length > 0 || moved.insert.length > 0) {
      doc.transact(() => {
        for (let r = moved.ranges.length - 1; r >= 0; r--) {
          const [start, end] = moved.ranges[r];
          text.delete(start, end - start);
        }
        if (moved.insert.length > 0) text.insert(at, moved.insert);
      }, origin);
    }
    show();
    const caret = at + moved.insert.length;
    select(caret, caret);
    onevent({ kind, data, change, moved });
  };

  const history = (type: string) => {
    if (composing || readonly()) return;
    if (type === 'historyUndo') undo.undo();
    else undo.redo();
  };

  const onInput = (event: Event) => {
    const type = (event as InputEvent).inputType ?? '';
    if (composing) {
      // An input that is not part of a composition while one is open: the composition ended
      // without saying so.
      if (!(event as InputEvent).isComposing) finish('unconfirmed-end', (event as InputEvent).data ?? '');
      return;
    }
    if (isHistory(type)) {
      // The browser made its own undo: the shared text's history is the one that counts.
      show();
      history(type);
      return;
    }
    input(isPasted(type));
  };

  const onBeforeInput = (event: Event) => {
    const type = (event as InputEvent).inputType ?? '';
    if (!isHistory(type) || !event.cancelable) return;
    event.preventDefault();
    history(type);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || composing || event.isComposing) return;
    const key = event.key.toLowerCase();
    let type: string;
    if (key === 'z') type = event.shiftKey ? 'historyRedo' : 'historyUndo';
    else if (key === 'y' && !event.shiftKey) type = 'historyRedo';
    else return;
    event.preventDefault();
    history(type);
  };

  const onCompositionStart = (event: CompositionEvent) => {
    if (composing) {
      onevent({ kind: 'unconfirmed', reason: 'compositionstart', value: control.value });
      return;
    }
    composing = true;
    base = known;
    collected = [];
    onevent({ kind: 'compositionstart', data: event.data ?? '' });
  };

  const onCompositionUpdate = (event: CompositionEvent) => {
    if (composing) onevent({ kind: 'compositionupdate', data: event.data ?? '' });
  };

  const onCompositionEnd = (event: CompositionEvent) => {
    if (composing) finish('compositionend', event.data ?? '');
  };

  const onBlur = () => {
    if (composing) onevent({ kind: 'unconfirmed', reason: 'blur', value: control.value });
  };

  const observer = (event: Y.YTextEvent, transaction: Y.Transaction) => {
    if (transaction.origin === origin) return;
    const delta = event.delta as Delta;
    if (composing) {
      collected = composeDeltas(collected, delta);
      onevent({ kind: 'deferred', delta });
      return;
    }
    const start = control.selectionStart ?? 0;
    const end = control.selectionEnd ?? start;
    const direction = control.selectionDirection ?? 'none';
    show();
    select(movePosition(start, delta, false), movePosition(end, delta, false), direction);
  };

  control.value = known;
  text.observe(observer);
  const listeners: [string, EventListener][] = [
    ['input', onInput],
    ['beforeinput', onBeforeInput],
    ['keydown', onKeyDown as EventListener],
    ['compositionstart', onCompositionStart as EventListener],
    ['compositionupdate', onCompositionUpdate as EventListener],
    ['compositionend', onCompositionEnd as EventListener],
    ['blur', onBlur],
  ];
  for (const [type, listener] of listeners) control.addEventListener(type, listener);

  return {
    undo,
    get composing() {
      return composing;
    },
    destroy() {
      text.unobserve(observer);
      for (const [type, listener] of listeners) control.removeEventListener(type, listener);
      undo.destroy();
    },
  };
}
