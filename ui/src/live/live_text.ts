// Binds a text control to a live card's field.
import type { FieldBinding } from './model.svelte';

export function liveText(_node: HTMLInputElement | HTMLTextAreaElement, _binding: FieldBinding) {
  return {
    update(_next: FieldBinding) {},
    destroy() {},
  };
}
