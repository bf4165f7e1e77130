import { describe, expect, it } from 'vitest';
import {
  back_reverse_size,
  back_size,
  front_size,
  is_long_question,
  is_single_word,
  meaning_back_size,
  meaning_front_size,
  place_bubble,
  scale_factor,
  split_sentence,
  weighted_length,
} from '../src/controls/card_text';
import { kind_label, needs_marker, register_name } from '../src/controls/card_record';
import { messages } from '../src/lib/i18n/catalog';

describe('text sizes', () => {
  const cases: { text: string; front: number; note: string }[] = [
    { text: '사과', front: 116, note: 'two Hangul characters' },
    { text: 'apple pie', front: 76, note: 'weighted 4.7' },
    { text: 'abcd', front: 104, note: 'four Latin letters (2.2)' },
    { text: 'a', front: 116, note: 'one Latin letter' },
    { text: '사과  나무', front: 76, note: 'a run of spaces counts once, as one character in Hangul' },
    { text: '사과\n배', front: 116, note: 'two lines of 116 stay 116 (cap 139)' },
    { text: 'a\nb\nc\nd\ne\nf', front: 46, note: 'six short lines cap at floor(330 / 7.08)' },
    { text: Array(20).fill('a').join('\n'), front: 18, note: 'never below 18' },
    { text: 'x'.repeat(100), front: 28, note: 'longer than every row' },
    { text: 'ＡＢ', front: 116, note: 'full-width forms count one each' },
  ];
  it.each(cases)('front of $note', ({ text, front }) => {
    expect(front_size(text)).toBe(front);
  });

  it('weighs Latin letters 0.55 and spaces 0.3', () => {
    expect(weighted_length('apple pie')).toBeCloseTo(4.7, 9);
    expect(weighted_length('사과 나무')).toBe(5);
  });

  const derived: { text: string; back: number; reverse: number }[] = [
    { text: '사과', back: 46, reverse: 64 },
    { text: 'apple pie', back: 36, reverse: 46 },
    { text: 'x'.repeat(100), back: 28, reverse: 32 },
  ];
  it.each(derived)('back sizes of $text', ({ text, back, reverse }) => {
    expect(back_size(text)).toBe(back);
    expect(back_reverse_size(text)).toBe(reverse);
  });

  const meanings: { text: string; front: number; back: number; backReverse: number }[] = [
    { text: 'apple', front: 84, back: 40, backReverse: 31 },
    { text: 'an apple a day', front: 60, back: 40, backReverse: 31 },
    { text: 'a'.repeat(30), front: 42, back: 34, backReverse: 27 },
    { text: 'a'.repeat(60), front: 30, back: 28, backReverse: 22 },
    { text: 'one\ntwo\nthree\nfour', front: 71, back: 40, backReverse: 31 },
  ];
  it.each(meanings)('meaning sizes of "$text"', ({ text, front, back, backReverse }) => {
    expect(meaning_front_size(text)).toBe(front);
    expect(meaning_back_size(text, false)).toBe(back);
    expect(meaning_back_size(text, true)).toBe(backReverse);
  });

  it.each([
    { text: 'short', long: false },
    { text: 'a\nb\nc', long: false },
    { text: 'a\nb\nc\nd', long: true },
    { text: 'x'.repeat(120), long: false },
    { text: 'x'.repeat(121), long: true },
  ])('a question of $text.length characters is long: $long', ({ text, long }) => {
    expect(is_long_question(text)).toBe(long);
  });

  it.each([
    { width: 300, k: 0.6 },
    { width: 780, k: 1 },
    { width: 700, k: 0.897 },
    { width: 2000, k: 1.13 },
  ])('scale factor at $width px is $k', ({ width, k }) => {
    expect(scale_factor(width)).toBe(k);
  });
});

describe('words of a sentence', () => {
  it('splits the sentence into plain text and the words in order', () => {
    const pieces = split_sentence('저는 사과를 좋아해요.', [{ text: '사과를' }, { text: '좋아해요' }]);
    expect(pieces.map((piece) => [piece.text, piece.word !== null])).toEqual([
      ['저는 ', false],
      ['사과를', true],
      [' ', false],
      ['좋아해요', true],
      ['.', false],
    ]);
  });

  it('skips a word not found after the last one, and searches on from where that ended', () => {
    const pieces = split_sentence('a b a', [{ text: 'b' }, { text: 'zzz' }, { text: 'a' }]);
    expect(pieces.map((piece) => [piece.text, piece.word === null ? null : piece.index])).toEqual([
      ['a ', null],
      ['b', 0],
      [' ', null],
      ['a', 2],
    ]);
  });

  it('keeps markup as plain text pieces', () => {
    expect(split_sentence('<b>x</b>', [])).toEqual([{ text: '<b>x</b>', word: null }]);
  });

  it.each([
    { text: '사과', words: [{ text: '사과.' }], single: true },
    { text: '“Hi!”', words: [{ text: 'Hi' }], single: true },
    { text: 'go away', words: [{ text: 'goaway' }], single: true },
    { text: '사과', words: [{ text: '사과' }, { text: '.' }], single: false },
    { text: '사과', words: [], single: false },
    { text: '사과 주스', words: [{ text: '사과' }], single: false },
  ])('$text with $words.length word(s) is single: $single', ({ text, words, single }) => {
    expect(is_single_word(text, words)).toBe(single);
  });
});

describe('bubble placement', () => {
  const layer = { width: 800, height: 600 };
  const bubble = { width: 200, height: 100 };
  const box = (left: number, top: number, width = 40, height = 20) => ({ left, top, right: left + width, bottom: top + height });
  const cases: {
    name: string;
    anchor: ReturnType<typeof box>;
    side: 'above' | 'below';
    place: { left: number; top: number; side: 'above' | 'below' };
  }[] = [
    { name: 'above, centred', anchor: box(380, 300), side: 'above', place: { left: 300, top: 188, side: 'above' } },
    { name: 'below when asked and it fits', anchor: box(380, 300), side: 'below', place: { left: 300, top: 332, side: 'below' } },
    { name: 'below when it does not fit above', anchor: box(380, 50), side: 'above', place: { left: 300, top: 82, side: 'below' } },
    { name: 'above when below was asked but does not fit', anchor: box(380, 500), side: 'below', place: { left: 300, top: 388, side: 'above' } },
    { name: 'kept off the left edge', anchor: box(0, 300), side: 'above', place: { left: 12, top: 188, side: 'above' } },
    { name: 'kept off the right edge', anchor: box(780, 300), side: 'above', place: { left: 588, top: 188, side: 'above' } },
    { name: 'kept inside when it fits nowhere', anchor: box(380, 20, 40, 560), side: 'above', place: { left: 300, top: 488, side: 'below' } },
  ];
  it.each(cases)('$name', ({ anchor, side, place }) => {
    expect(place_bubble(anchor, bubble, layer, side)).toEqual(place);
  });
});

describe('labels of a card', () => {
  const words = messages('en').study.card;
  it.each([
    { card: { id: 'c', text: 'x' }, label: '' },
    { card: { id: 'c', text: 'x', kind: 'word', pos: 'verb' }, label: 'verb' },
    { card: { id: 'c', text: 'x', kind: 'word' }, label: 'Word' },
    { card: { id: 'c', text: 'x', kind: 'phrase', register: 'polite' }, label: 'Phrase · polite 해요체' },
    { card: { id: 'c', text: 'x', register: 'formal' }, label: 'formal 합니다체' },
  ])('$label', ({ card, label }) => {
    expect(kind_label(card, words)).toBe(label);
  });

  it('names a register once where the locale’s name is the Korean one', () => {
    expect(register_name('casual', messages('ko').study.card)).toBe('반말');
  });

  it.each([
    { picked: 'fr', lang: 'en', meaning: 'en', marker: true },
    { picked: 'en-GB', lang: 'en', meaning: 'en', marker: false },
    { picked: 'de', lang: 'en', meaning: 'de', marker: false },
    { picked: 'zh-Hant', lang: 'zh-Hans', meaning: 'zh-Hans', marker: true },
  ])('a text in $picked beside answer $lang and meaning $meaning is marked: $marker', ({ picked, lang, meaning, marker }) => {
    expect(needs_marker({ text: 't', lang: picked }, lang, { text: 'm', lang: meaning })).toBe(marker);
  });
});
