// The editor's binding of a text control to a field of a live card, as a Svelte action, and the
// reporting of the learner's caret in such a control to the card's presence.
import type * as Y from 'yjs';
import { bindText, type TextBinding, type TextControl } from './binding';
import type { FieldBinding } from './model.svelte';
import { encodeCaret, type Caret } from './presence';
import type { PresenceSource } from './presence_overlay';

/** Binds the control to the field's shared text; a different text rebinds, the same text only
 * takes the new callbacks. */
export function liveText(node: TextControl, binding: FieldBinding) {
  let current = binding;
  // Marks this control's own transactions, so that its undo and its echo filter see only them.
  const origin = Symbol('live text');
  let bound: TextBinding;
  const bind = (text: Y.Text) =>
    bindText(
      text,
      node,
      origin,
      (event) => {
        current.oncomposing(bound.composing);
        if (event.kind === 'withheld') current.onwithheld(event.value, event.typed);
      },
      500,
      () => current.readonly,
    );
  bound = bind(binding.text);

  return {
    update(next: FieldBinding) {
      if (next.text === current.text) {
        current = next;
        return;
      }
      const focused = node.ownerDocument.activeElement === node;
      const start = node.selectionStart ?? 0;
      const end = node.selectionEnd ?? start;
      const direction = node.selectionDirection ?? 'none';
      bound.destroy();
      current.oncomposing(false);
      current = next;
      bound = bind(next.text);
      if (focused) {
        const length = node.value.length;
        node.setSelectionRange(Math.min(start, length), Math.min(end, length), direction);
      }
    },
    destroy() {
      // A binding let go of mid-composition leaves its field no longer composing, so that the
      // field's waiting work goes on.
      const composing = bound.composing;
      bound.destroy();
      if (composing) current.oncomposing(false);
    },
  };
}

/** The name of a shared text in the card's document, or null for a text outside it. */
function leafOf(card: PresenceSource, text: Y.Text): string | null {
  if (text.doc !== card.doc) return null;
  for (const [name, shared] of card.doc.share) if ((shared as unknown) === text) return name;
  return null;
}

/** Reports where the learner's caret is in the control while it has the focus: its selection as
 * positions in the shared text, or during a composition the place the composition started.
 * Answers a remover. */
export function reportPresence(card: PresenceSource, text: Y.Text, control: TextControl, composing: () => boolean): () => void {
  const page = control.ownerDocument;
  let composedAt = 0;

  const report = () => {
    if (page.activeElement !== control) return;
    const leaf = leafOf(card, text);
    if (leaf === null) {
      card.here(null);
      return;
    }
    let anchor: number;
    let head: number;
    if (composing()) {
      anchor = head = composedAt;
    } else {
      const start = control.selectionStart ?? 0;
      const end = control.selectionEnd ?? start;
      [anchor, head] = control.selectionDirection === 'backward' ? [end, start] : [start, end];
    }
    const caret: Caret = { leaf, anchor: encodeCaret(text, anchor), head: encodeCaret(text, head) };
    card.here(caret);
  };
  const typed = () => {
    report();
    card.typed();
  };
  const started = () => {
    composedAt = control.selectionStart ?? 0;
  };
  const blurred = () => card.here(null);

  const listeners: [string, EventListener][] = [
    ['focus', report],
    ['compositionstart', started],
    ['compositionend', report],
    ['compositionupdate', typed],
    ['input', typed],
    ['blur', blurred],
  ];
  for (const [type, listener] of listeners) control.addEventListener(type, listener);
  page.addEventListener('selectionchange', report);
  return () => {
    for (const [type, listener] of listeners) control.removeEventListener(type, listener);
    page.removeEventListener('selectionchange', report);
  };
}
