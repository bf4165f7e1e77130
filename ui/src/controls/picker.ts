// What the language picker lists: its candidates, and the groups it shows with or without a
// search text.
import { is_custom, ordered_tags, same_language, search, type Definitions } from './languages';

export interface PickerInput {
  locale: string;
  chosen: readonly string[];
  current?: string | null;
  suggested: readonly string[];
  definitions: Definitions;
  /** When given, the only languages that can be picked besides the chosen ones. */
  only?: readonly string[] | null;
}

export interface PickerGroup {
  /** Which label the group carries; the search result has none. */
  kind: 'chosen' | 'inDeckCards' | 'suggested' | 'all' | null;
  tags: string[];
}

function unique(tags: Iterable<string>): string[] {
  return [...new Set(tags)];
}

/** The chosen tags, else the current one. */
export function chosen_of(input: PickerInput): string[] {
  if (input.chosen.length > 0) return [...input.chosen];
  return input.current !== undefined && input.current !== null ? [input.current] : [];
}

export function picker_candidates(input: PickerInput): string[] {
  const chosen = chosen_of(input);
  if (input.only) return unique([...chosen, ...input.only]);
  const custom = Object.keys(input.definitions).filter(is_custom);
  return unique([...chosen, ...input.suggested, ...custom, ...ordered_tags(input.locale)]);
}

/** The groups shown for a search text; `exists` says whether the text names a language. */
export function picker_groups(input: PickerInput, text: string): { groups: PickerGroup[]; exists: boolean } {
  const candidates = picker_candidates(input);
  if (text.trim() !== '') {
    const result = search(text, candidates, input.locale, input.definitions);
    return { groups: [{ kind: null, tags: result.tags }], exists: result.exists };
  }
  const chosen = chosen_of(input);
  const groups: PickerGroup[] = [{ kind: 'chosen', tags: chosen }];
  if (input.only) {
    groups.push({ kind: 'inDeckCards', tags: input.only.filter((tag) => !chosen.includes(tag)) });
  } else {
    const custom = Object.keys(input.definitions).filter(is_custom);
    const suggested = unique([...input.suggested, ...custom]).filter(
      (tag) => !chosen.some((other) => same_language(other, tag)),
    );
    groups.push({ kind: 'suggested', tags: suggested });
    const shown = new Set([...chosen, ...suggested]);
    groups.push({ kind: 'all', tags: ordered_tags(input.locale).filter((tag) => !shown.has(tag)) });
  }
  return { groups: groups.filter((group) => group.tags.length > 0), exists: false };
}

/** The groups cut to their first `count` rows in all, without the groups left empty. */
export function first_rows(groups: readonly PickerGroup[], count: number): PickerGroup[] {
  const rows: PickerGroup[] = [];
  let left = count;
  for (const group of groups) {
    if (left <= 0) break;
    rows.push(group.tags.length <= left ? group : { kind: group.kind, tags: group.tags.slice(0, left) });
    left -= group.tags.length;
  }
  return rows;
}
