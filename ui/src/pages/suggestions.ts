// A deck check's warnings grouped into suggestions: which card each concerns, what kind of
// problem it is and on which side of the card it shows. The card editor shares the rule.

export type SuggestionKind = 'word' | 'reverse' | 'script' | 'romanization' | 'example' | 'other';

export interface Finding {
  severity?: unknown;
  code?: unknown;
  path?: unknown;
  message?: unknown;
}

export interface Suggestion {
  card: number | null;
  kind: SuggestionKind;
  place: 'front' | 'answer';
  problem: Finding;
}

export interface Suggestions {
  items: Suggestion[];
  /** The check listed only its first findings. */
  capped: boolean;
}

const BY_CODE: Record<string, [SuggestionKind, 'front' | 'answer']> = {
  word_not_in_sentence: ['word', 'front'],
  reverse_duplicate: ['reverse', 'answer'],
  text_without_hangul: ['script', 'front'],
  romanization_hangul: ['romanization', 'front'],
  example_without_hangul: ['example', 'front'],
};

const CARD_PATH = /^cards\[(\d+)\](.*)$/;
const CAP_MESSAGE = /^and \d+ more\b/;

// Paths below a card, for findings without a code, in the order they are tried.
const BY_PATH: [RegExp, SuggestionKind, 'front' | 'answer'][] = [
  [/^\.words\[\d+\]\.text$/, 'word', 'front'],
  [/^\.examples\[\d+\]\.words\[\d+\]\.text$/, 'word', 'front'],
  [/^\.meaning\.[^.[\]]+$/, 'reverse', 'answer'],
  [/^\.text$/, 'script', 'front'],
  [/^\.romanization$/, 'romanization', 'front'],
  [/^\.examples\[\d+\]\.text$/, 'example', 'front'],
];

function is_cap(finding: Finding, path: string): boolean {
  if (finding.code === 'truncated') return true;
  const coded = typeof finding.code === 'string' && finding.code !== '';
  return !coded && path === '' && typeof finding.message === 'string' && CAP_MESSAGE.test(finding.message);
}

export function group_warnings(findings: readonly Finding[] | null | undefined): Suggestions {
  const items: Suggestion[] = [];
  let capped = false;
  for (const finding of findings ?? []) {
    if (typeof finding !== 'object' || finding === null || finding.severity !== 'warning') continue;
    const path = typeof finding.path === 'string' ? finding.path : '';
    if (is_cap(finding, path)) {
      capped = true;
      continue;
    }
    const match = CARD_PATH.exec(path);
    const card = match ? Number(match[1]) : null;
    const rest = match ? match[2] : null;
    if (typeof finding.code === 'string' && finding.code !== '') {
      const known = BY_CODE[finding.code];
      if (known) items.push({ card, kind: known[0], place: known[1], problem: finding });
      continue;
    }
    if (rest === '') continue;
    const rule = rest === null ? undefined : BY_PATH.find(([pattern]) => pattern.test(rest));
    items.push({ card, kind: rule?.[1] ?? 'other', place: rule?.[2] ?? 'front', problem: finding });
  }
  return { items, capped };
}

/** At most this many problems of an unreadable file are listed. */
export const LISTED_PROBLEMS = 30;

export interface FileProblem {
  path?: unknown;
  message?: unknown;
}

/** The problems of an unreadable file as text to copy: its path, then one line per problem. */
export function problems_text(file: string, problems: readonly FileProblem[]): string {
  const lines = problems.map((problem) => {
    const path = typeof problem.path === 'string' && problem.path !== '' ? problem.path : 'file';
    return `- ${path}: ${String(problem.message ?? '')}`;
  });
  return [file, ...lines].join('\n');
}
