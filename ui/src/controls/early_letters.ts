// Letters typed on a button between the press of the pointer on it and its click, for the field
// that click opens. The engine hands the page the keys and the pointer's release apart, the
// release only once the page has taken the press; on a busy machine a letter typed right after
// a click can so reach the page before the click does, and would go to the button.

/** A character key with no modifier that would type into a field. */
function typed_character(event: KeyboardEvent): boolean {
  return !event.isComposing && !event.ctrlKey && !event.metaKey && !event.altKey && [...event.key].length === 1;
}

export class EarlyLetters {
  #pressed = false;
  #letters = '';

  /** Watches `button`; answers a function that stops watching (an attachment). */
  readonly attach = (button: HTMLElement): (() => void) => {
    const letGo = () => {
      this.#pressed = false;
      this.#letters = '';
    };
    // A release away from the button clicks nothing: the letters are let go once the release's
    // own handling, which holds a click, is over.
    const released = () => setTimeout(letGo);
    const press = () => {
      letGo();
      this.#pressed = true;
      window.addEventListener('pointerup', released, { capture: true, once: true });
    };
    const key = (event: KeyboardEvent) => {
      if (!this.#pressed || !typed_character(event)) return;
      event.preventDefault();
      this.#letters += event.key;
    };
    button.addEventListener('pointerdown', press);
    button.addEventListener('keydown', key);
    return () => {
      button.removeEventListener('pointerdown', press);
      button.removeEventListener('keydown', key);
      window.removeEventListener('pointerup', released, { capture: true });
    };
  };

  /** The letters typed since the press, for the click that ends it; none after. */
  take(): string {
    const letters = this.#letters;
    this.#pressed = false;
    this.#letters = '';
    return letters;
  }
}
