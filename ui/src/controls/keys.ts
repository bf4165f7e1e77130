// A key press on the window as the pages' key rules read it, so that the rules stay plain
// functions that tests call without a DOM.

export interface KeyPress {
  key: string;
  repeat: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  isComposing: boolean;
  defaultPrevented: boolean;
  /** Whether the key goes to a place that takes typed text, where it must keep its own meaning. */
  fromText: boolean;
}

// Inputs that take no typed text.
const KEYLESS_INPUTS = ['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'file', 'color'];

/** Whether keys pressed in `target` type into it: text fields, text areas, selects, editable text. */
export function takes_text(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return !KEYLESS_INPUTS.includes(target.type);
  return target instanceof HTMLElement && target.isContentEditable;
}

export function key_press(event: KeyboardEvent): KeyPress {
  return {
    key: event.key,
    repeat: event.repeat,
    ctrlKey: event.ctrlKey,
    metaKey: event.metaKey,
    altKey: event.altKey,
    isComposing: event.isComposing,
    defaultPrevented: event.defaultPrevented,
    fromText: takes_text(event.target),
  };
}
