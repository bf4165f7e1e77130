// The keyboard of every radio group of the interface: Right or Down selects the next option, Left
// or Up the previous one (both wrap), Home the first, End the last; moving the focus selects the
// option, as a click would. Keys with Alt, Ctrl or Cmd are left alone.

function options_of(group: HTMLElement): HTMLElement[] {
  return [...group.querySelectorAll<HTMLElement>('[role="radio"]')].filter(
    (option) => !option.hasAttribute('disabled') && option.getAttribute('aria-disabled') !== 'true',
  );
}

/** Handles a key pressed inside a radio group; answers whether it moved the selection. */
export function radio_key(event: KeyboardEvent, group: HTMLElement): boolean {
  if (event.altKey || event.ctrlKey || event.metaKey) return false;
  const options = options_of(group);
  if (options.length === 0) return false;
  const current = options.findIndex((option) => option === event.target || option.contains(event.target as Node));
  let next: number;
  switch (event.key) {
    case 'ArrowRight':
    case 'ArrowDown':
      next = current < 0 ? 0 : (current + 1) % options.length;
      break;
    case 'ArrowLeft':
    case 'ArrowUp':
      next = current < 0 ? options.length - 1 : (current - 1 + options.length) % options.length;
      break;
    case 'Home':
      next = 0;
      break;
    case 'End':
      next = options.length - 1;
      break;
    default:
      return false;
  }
  event.preventDefault();
  options[next].focus();
  options[next].click();
  return true;
}

/** A Svelte action that gives an element with radio options the group keys. */
export function radio_group(node: HTMLElement): { destroy(): void } {
  const keydown = (event: KeyboardEvent) => radio_key(event, node);
  node.addEventListener('keydown', keydown);
  return { destroy: () => node.removeEventListener('keydown', keydown) };
}

/** The tab index of option `index`: only the checked option (else the first) is a Tab stop. */
export function tab_stop(index: number, checked: number): 0 | -1 {
  return index === (checked >= 0 ? checked : 0) ? 0 : -1;
}
