import { describe, expect, it } from 'vitest';
import { group_warnings, problems_text, type Finding } from '../src/pages/suggestions';

const warning = (path: string, extra: Partial<Finding> = {}): Finding => ({
  severity: 'warning',
  path,
  message: 'something',
  ...extra,
});

describe('grouping warnings into suggestions', () => {
  const cases: { name: string; finding: Finding; item: [number | null, string, string] | null }[] = [
    { name: 'meaning by tag without code: reverse at the answer', finding: warning('cards[3].meaning.de'), item: [3, 'reverse', 'answer'] },
    { name: 'breakdown word text', finding: warning('cards[0].words[2].text'), item: [0, 'word', 'front'] },
    { name: 'example word text', finding: warning('cards[12].examples[1].words[0].text'), item: [12, 'word', 'front'] },
    { name: 'card text', finding: warning('cards[4].text'), item: [4, 'script', 'front'] },
    { name: 'romanization', finding: warning('cards[5].romanization'), item: [5, 'romanization', 'front'] },
    { name: 'example text', finding: warning('cards[6].examples[0].text'), item: [6, 'example', 'front'] },
    { name: 'another place of a card', finding: warning('cards[7].note.en'), item: [7, 'other', 'front'] },
    { name: 'a nested meaning is not a meaning by tag', finding: warning('cards[7].examples[0].meaning.en'), item: [7, 'other', 'front'] },
    { name: 'a path outside the cards', finding: warning('title'), item: [null, 'other', 'front'] },
    { name: 'the card itself gives nothing', finding: warning('cards[2]'), item: null },
    { name: 'code missing_translation never shows', finding: warning('cards[1].meaning.de', { code: 'missing_translation' }), item: null },
    { name: 'code reverse_duplicate', finding: warning('cards[8].meaning.en', { code: 'reverse_duplicate' }), item: [8, 'reverse', 'answer'] },
    { name: 'code word_not_in_sentence', finding: warning('cards[9].words[0]', { code: 'word_not_in_sentence' }), item: [9, 'word', 'front'] },
    { name: 'code text_without_hangul', finding: warning('cards[1].text', { code: 'text_without_hangul' }), item: [1, 'script', 'front'] },
    { name: 'code romanization_hangul', finding: warning('cards[1].romanization', { code: 'romanization_hangul' }), item: [1, 'romanization', 'front'] },
    { name: 'code example_without_hangul', finding: warning('cards[1].examples[0].text', { code: 'example_without_hangul' }), item: [1, 'example', 'front'] },
    { name: 'an unknown code gives nothing', finding: warning('cards[1].text', { code: 'something_else' }), item: null },
    { name: 'errors and hints give nothing', finding: { severity: 'hint', path: 'cards[1].text', message: 'x' }, item: null },
  ];
  it.each(cases)('$name', ({ finding, item }) => {
    const { items, capped } = group_warnings([finding]);
    expect(capped).toBe(false);
    expect(items.map((entry) => [entry.card, entry.kind, entry.place])).toEqual(item === null ? [] : [item]);
    if (item !== null) expect(items[0].problem).toBe(finding);
  });

  it.each([
    { name: '"and 12 more" with an empty path', finding: warning('', { message: 'and 12 more' }), capped: true },
    { name: 'the code truncated', finding: warning('cards[3]', { code: 'truncated', message: 'x' }), capped: true },
    { name: 'the words must be whole', finding: warning('', { message: 'and 12 moreover' }), capped: false },
    { name: 'a path makes it a finding', finding: warning('cards[1].note', { message: 'and 12 more' }), capped: false },
    { name: 'another code makes it a finding', finding: warning('', { message: 'and 12 more', code: 'x' }), capped: false },
  ])('$name: capped $capped', ({ finding, capped }) => {
    const result = group_warnings([finding]);
    expect(result.capped).toBe(capped);
    if (capped) expect(result.items).toEqual([]);
  });

  it('keeps the order of the findings and skips malformed ones', () => {
    const findings = [warning('cards[2].text'), null, 'x', warning('cards[1].romanization')] as unknown as Finding[];
    expect(group_warnings(findings).items.map((item) => item.card)).toEqual([2, 1]);
    expect(group_warnings(undefined)).toEqual({ items: [], capped: false });
  });
});

describe('the problems of a file as text', () => {
  it('puts the path first and names problems without a path "file"', () => {
    const text = problems_text('Korean/broken.json', [
      { path: '', message: 'expected a value at line 1, column 1' },
      { path: 'cards[0].id', message: 'missing field' },
    ]);
    expect(text).toBe('Korean/broken.json\n- file: expected a value at line 1, column 1\n- cards[0].id: missing field');
  });
});
