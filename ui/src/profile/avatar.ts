// What an avatar draws without a photo: a colour picked from the person's identity and the
// initials of their name.
import { graphemes } from '../lib/graphemes';

/** The avatars' colours as red, green, blue. */
export const PALETTE = ['184 107 255', '240 82 156', '120 140 255', '96 170 255', '255 168 150', '214 160 255'] as const;

/** The palette entry of an identity: its code points folded into an unsigned 32-bit number. */
export function avatar_colour(identity: string): string {
  let h = 0;
  for (const character of identity) h = (Math.imul(h, 31) + character.codePointAt(0)!) >>> 0;
  return PALETTE[h % PALETTE.length];
}

const HANGUL_ONLY = /^[\uAC00-\uD7A3]+$/u;
const KANA_CJK_ONLY = /^[\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Han}\s]+$/u;
const CAPITALS = /^(?:\p{Nd}|(?=\p{L})[\p{sc=Latin}\p{sc=Greek}\p{sc=Cyrillic}])+$/u;

/** The initials of a name: one when the avatar is smaller than 28 px, else up to two. */
export function initials(name: string, size = 32): string {
  const count = size < 28 ? 1 : 2;
  const trimmed = name.trim();
  if (trimmed === '') return '?';
  const compact = trimmed.replace(/\s+/gu, '');
  if (HANGUL_ONLY.test(compact)) {
    const syllables = [...compact];
    return (syllables.length >= 3 ? syllables.slice(1) : syllables).slice(0, count).join('');
  }
  if (KANA_CJK_ONLY.test(trimmed)) return graphemes(compact).slice(-count).join('');
  const words = trimmed.split(/\s+/u);
  if (words.length === 1 && words[0].includes('@')) {
    const first = graphemes(words[0].slice(0, words[0].indexOf('@')))[0];
    return first === undefined ? '?' : first.toUpperCase();
  }
  const picked =
    words.length === 1
      ? graphemes(words[0]).slice(0, 2)
      : [graphemes(words[0])[0], graphemes(words[words.length - 1])[0]];
  return picked.slice(0, count).join('').toUpperCase();
}

/** Whether initials are drawn as capitals: only Latin, Greek or Cyrillic letters and digits. */
export function drawn_as_capitals(text: string): boolean {
  return CAPITALS.test(text);
}

/** A person's presence key: the key their live carets carry, else their id. */
export function presence_key(person: { id: string; presence_key?: unknown }): string {
  return typeof person.presence_key === 'string' && person.presence_key !== '' ? person.presence_key : person.id;
}
