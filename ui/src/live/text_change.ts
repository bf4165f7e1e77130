// Small text helpers of the live cards: the 8192-unit rule and the smallest change between texts.
import type * as Y from 'yjs';

export const LONGEST_LIVE_TEXT = 8192;

function wellFormed(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(i + 1);
      if (!(next >= 0xdc00 && next <= 0xdfff)) return false;
      i++;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      return false;
    }
  }
  return true;
}

/** Whether a text may be put back by itself or taken by a field. */
export function fits(text: string): boolean {
  return text.length <= LONGEST_LIVE_TEXT && wellFormed(text);
}

const high = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;

/** A change of a text: `remove` UTF-16 units taken out at `index`, then `insert` put in there. */
export interface TextChange {
  index: number;
  remove: number;
  insert: string;
}

/** The smallest change from `before` to `after`: the longest common prefix, then the longest
 * common suffix of the rest, neither ending between the two halves of a surrogate pair. */
export function smallestChange(before: string, after: string): TextChange {
  const shortest = Math.min(before.length, after.length);
  let start = 0;
  while (start < shortest && before.charCodeAt(start) === after.charCodeAt(start)) start++;
  if (start > 0 && high(before.charCodeAt(start - 1))) start--;
  let end = 0;
  while (
    end < shortest - start &&
    before.charCodeAt(before.length - 1 - end) === after.charCodeAt(after.length - 1 - end)
  )
    end++;
  if (end > 0 && high(before.charCodeAt(before.length - end - 1))) end--;
  return { index: start, remove: before.length - start - end, insert: after.slice(start, after.length - end) };
}

/** Makes a change in a shared text. */
export function applyChange(text: Y.Text, change: TextChange): void {
  if (change.remove > 0) text.delete(change.index, change.remove);
  if (change.insert.length > 0) text.insert(change.index, change.insert);
}

/** Replaces the shared text's content by `next`, keeping the common prefix and suffix. */
export function replaceText(text: Y.Text, next: string): void {
  applyChange(text, smallestChange(text.toString(), next));
}
