// Whether the element that holds the focus took it from a press of the pointer. A button keeps
// the focus after a click without showing it, so the learner who clicked it does not know that
// the next key goes there; a page key such as Today's Enter then still belongs to the page.
// Focus that came from the keyboard or from the page itself is not counted.

let pressed: Element | null = null;
let pointerFocused: Element | null = null;

/** Watches how the focus moves in the window; answers a function that stops watching. */
export function watch_pointer_focus(target: Window): () => void {
  const down = (event: Event) => {
    pressed = event.target instanceof Element ? event.target : null;
  };
  const key = () => {
    pressed = null;
  };
  const focusin = (event: Event) => {
    const element = event.target instanceof Element ? event.target : null;
    // A press focuses the element it lands in, or the focusable element around that place.
    pointerFocused = element !== null && pressed !== null && element.contains(pressed) ? element : null;
    pressed = null;
  };
  const listeners: [string, (event: Event) => void][] = [
    ['pointerdown', down],
    ['keydown', key],
    ['focusin', focusin],
  ];
  for (const [type, listener] of listeners) target.addEventListener(type, listener, true);
  return () => {
    for (const [type, listener] of listeners) target.removeEventListener(type, listener, true);
    pressed = null;
    pointerFocused = null;
  };
}

/** Whether `element` has the focus and took it from a press of the pointer. */
export function focused_by_pointer(element: EventTarget | null): boolean {
  return element instanceof Element && element === pointerFocused && element.ownerDocument.activeElement === element;
}
