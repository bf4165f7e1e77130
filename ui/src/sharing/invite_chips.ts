// The invitation editor's rules that do not need the page: which typed text becomes which chips,
// what the keys in the address input do, and what the help line under it says.
import type { SharingMessages } from '../lib/i18n/sharing';

/** One address waiting to be invited, and whether it reads as an e-mail address. */
export interface Chip {
  email: string;
  valid: boolean;
}

/** A line under the editor, in error style or not. */
export interface Note {
  text: string;
  error: boolean;
}

/** The example shown when an address is not valid. */
export const EXAMPLE_ADDRESS = 'name@example.com';

const SEPARATORS = /[\s,;]+/u;
const ADDRESS = /^[^\s@,;]+@[^\s@,;]*\.[^\s@,;]{2,}$/u;

/** One "@" with something before it, a domain with a "." and at least two characters after it, and
 * no white space, "@", "," or ";" anywhere else. */
export function valid_address(text: string): boolean {
  return ADDRESS.test(text.trim());
}

/** Whether text holds more than one piece, so that pasting it adds it at once. */
export function holds_separators(text: string): boolean {
  return SEPARATORS.test(text.trim());
}

/** Who may not be added again: the learner's own address and everyone who has or was offered
 * access, all in lower case. */
export interface Taken {
  self: string | null;
  others: ReadonlySet<string>;
}

/** The addresses of a sharing view's members and pending invitations, in lower case. */
export function taken_addresses(view: Record<string, unknown> | null): Set<string> {
  const taken = new Set<string>();
  for (const list of [view?.people, view?.invites]) {
    for (const entry of Array.isArray(list) ? list : []) {
      const email = typeof entry === 'object' && entry !== null ? (entry as Record<string, unknown>).email : null;
      if (typeof email === 'string' && email !== '') taken.add(email.toLowerCase());
    }
  }
  return taken;
}

/** Adds typed text to the chips: split at runs of white space, "," and ";", each piece in lower
 * case; the learner's own address and addresses that already have access leave a note instead,
 * and a piece already present is skipped. */
export function add_text(
  chips: readonly Chip[],
  text: string,
  taken: Taken,
  m: SharingMessages,
): { chips: Chip[]; note: Note | null } {
  const next = [...chips];
  let note: Note | null = null;
  const self = taken.self?.toLowerCase() ?? null;
  for (const raw of text.split(SEPARATORS)) {
    const piece = raw.trim().toLowerCase();
    if (piece === '') continue;
    if (piece === self) note = { text: m.thatsYou, error: false };
    else if (taken.others.has(piece)) note = { text: m.alreadyIn(piece), error: false };
    else if (!next.some((chip) => chip.email === piece)) next.push({ email: piece, valid: valid_address(piece) });
  }
  return { chips: next, note };
}

/** What a key in the address input does. */
export type KeyAction = 'add' | 'send' | 'remove-last' | null;

export function key_action(
  event: Pick<KeyboardEvent, 'key' | 'isComposing'>,
  typed: string,
  chips: readonly Chip[],
): KeyAction {
  if (event.isComposing) return null;
  const blank = typed.trim() === '';
  if (['Enter', ',', ' ', ';'].includes(event.key) && !blank) return 'add';
  if (event.key === 'Enter' && blank && chips.length > 0 && chips.every((chip) => chip.valid)) return 'send';
  if (event.key === 'Backspace' && typed === '' && chips.length > 0) return 'remove-last';
  return null;
}

/** The help line: the address rule while any chip is invalid, else the note, else what the chosen
 * role may do. */
export function help_line(chips: readonly Chip[], note: Note | null, role: 'study' | 'edit', m: SharingMessages): Note {
  if (chips.some((chip) => !chip.valid)) return { text: m.badEmail(EXAMPLE_ADDRESS), error: true };
  if (note !== null) return note;
  return { text: role === 'edit' ? m.editHelp : m.studyHelp, error: false };
}
