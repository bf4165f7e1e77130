// The export sheet's rules: how many cards have an answer in each language, and which answer
// language the sheet keeps as the coverage changes.
import type { CardRecord } from '../controls/card_record';

export type ExportFormat = 'json' | 'csv' | 'anki';

const has_text = (map: unknown, tag: string): boolean => {
  if (typeof map !== 'object' || map === null) return false;
  const text = (map as Record<string, unknown>)[tag];
  return typeof text === 'string' && text.trim() !== '';
};

/** Whether examples need a translation too: in a spreadsheet always, in Anki only with details. */
export function examples_matter(format: ExportFormat, details: boolean): boolean {
  return format === 'csv' || (format === 'anki' && details);
}

/** For every language that some card's meaning names (in order of first appearance), the number
 * of cards with an answer in it and, when examples matter, a translation of every example. */
export function coverage(cards: readonly CardRecord[], examples: boolean): { tag: string; have: number }[] {
  const tags: string[] = [];
  for (const card of cards) for (const tag of Object.keys(card.meaning ?? {})) if (!tags.includes(tag)) tags.push(tag);
  return tags.map((tag) => ({
    tag,
    have: cards.filter(
      (card) => has_text(card.meaning, tag) && (!examples || (card.examples ?? []).every((example) => has_text(example.meaning, tag))),
    ).length,
  }));
}

/** The answer language after a coverage change: the chosen one while complete, else the learner's
 * language when complete, else the first complete one, else none. */
export function follow_language(
  chosen: string | null,
  setting: string,
  languages: readonly { tag: string; have: number }[],
  total: number,
): string | null {
  const complete = (tag: string | null) => languages.some((entry) => entry.tag === tag && entry.have === total);
  if (complete(chosen)) return chosen;
  if (complete(setting)) return setting;
  return languages.find((entry) => entry.have === total)?.tag ?? null;
}
