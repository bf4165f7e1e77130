import { describe, expect, it } from 'vitest';
import { download_percent, megabytes, parse_release_notes } from '../src/lib/release_notes';

describe('parse_release_notes', () => {
  const cases: { name: string; notes: string; blocks: unknown[] }[] = [
    {
      name: 'heading, list and joined paragraph',
      notes: '## Fixes\n- a\n- b\nMore\ntext',
      blocks: [
        { kind: 'heading', text: 'Fixes' },
        { kind: 'list', items: ['a', 'b'] },
        { kind: 'paragraph', text: 'More text' },
      ],
    },
    {
      name: 'blank line splits paragraphs',
      notes: 'One\n\nTwo\r\nthree',
      blocks: [
        { kind: 'paragraph', text: 'One' },
        { kind: 'paragraph', text: 'Two three' },
      ],
    },
    {
      name: 'all three bullets and lone CR',
      notes: '* one\r• two\r- three',
      blocks: [{ kind: 'list', items: ['one', 'two', 'three'] }],
    },
    {
      name: 'heading levels and what is not a heading',
      notes: '###### Six\n####### Seven\n#NoSpace\n-dash',
      blocks: [
        { kind: 'heading', text: 'Six' },
        { kind: 'paragraph', text: '####### Seven #NoSpace -dash' },
      ],
    },
    {
      name: 'a heading ends a list and a paragraph',
      notes: 'Intro\n# Head\nAfter\n- x\n# Next\n- y',
      blocks: [
        { kind: 'paragraph', text: 'Intro' },
        { kind: 'heading', text: 'Head' },
        { kind: 'paragraph', text: 'After' },
        { kind: 'list', items: ['x'] },
        { kind: 'heading', text: 'Next' },
        { kind: 'list', items: ['y'] },
      ],
    },
    {
      name: 'control characters removed, tabs kept inside',
      notes: 'Bell\u0007 and\tTab\u0000',
      blocks: [{ kind: 'paragraph', text: 'Bell and\tTab' }],
    },
    { name: 'empty', notes: ' \n\n ', blocks: [] },
  ];
  it.each(cases)('$name', ({ notes, blocks }) => {
    expect(parse_release_notes(notes)).toEqual(blocks);
  });

  it('reads only the first 4096 characters', () => {
    const notes = `${'x'.repeat(4090)}\nabcdefghij`;
    expect(parse_release_notes(notes)).toEqual([{ kind: 'paragraph', text: `${'x'.repeat(4090)} abcde` }]);
  });
});

describe('download progress', () => {
  it.each([
    [150, 300, 50],
    [299, 300, 99],
    [300, 300, 100],
    [400, 300, 100],
    [0, 300, 0],
  ])('%i of %i bytes is %i percent', (received, total, percent) => {
    expect(download_percent(received, total)).toBe(percent);
  });

  it('has no percentage without a total', () => {
    expect(download_percent(5, undefined)).toBeNull();
    expect(download_percent(5, null)).toBeNull();
    expect(download_percent(5, 0)).toBeNull();
  });

  it.each([
    [52_345_678, 'en-GB', '52.3'],
    [52_345_678, 'de-DE', '52,3'],
    [1_000_000, 'fr-FR', '1'],
    [1_234_567_890, 'en-GB', '1,234.6'],
  ])('%i bytes in %s are %s MB', (bytes, locale, text) => {
    expect(megabytes(bytes, locale)).toBe(text);
  });
});
