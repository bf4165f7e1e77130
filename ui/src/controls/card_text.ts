// The measures of a card's texts: the sizes its faces draw them at, the split of a sentence into
// plain text and hoverable words, whether a card is a single word, and where a word's bubble sits.
// All sizes are in px before the card's scale factor.

/** A word of a sentence as the card record carries it. */
export interface CardWord {
  text: string;
  gloss?: Record<string, string>;
  lemma?: string | null;
  pos?: string | null;
  parts?: { text: string; gloss?: Record<string, string> }[];
  note?: Record<string, string> | null;
}

// Hangul jamo and syllables, CJK, CJK compatibility ideographs and full-width forms: every
// character of a line with one of them counts 1.
const WIDE = /[\u1100-\u11ff\u3130-\u318f\ua960-\ua97f\uac00-\ud7af\ud7b0-\ud7ff\u2e80-\u9fff\uf900-\ufaff\uff00-\uff60]/u;

function collapse(text: string): string {
  return text.replace(/\s+/gu, ' ');
}

/** The weighted length of one line. */
export function weighted_length(line: string): number {
  const chars = Array.from(collapse(line));
  if (chars.some((c) => WIDE.test(c))) return chars.length;
  let length = 0;
  for (const c of chars) length += c === ' ' ? 0.3 : 0.55;
  return length;
}

const LINE_SIZES: readonly [number, number][] = [
  [2, 116],
  [3, 104],
  [4, 92],
  [6, 76],
  [9, 62],
  [13, 52],
  [20, 42],
  [32, 34],
];

const MEANING_SIZES: readonly [number, number][] = [
  [6, 84],
  [10, 72],
  [16, 60],
  [24, 50],
  [36, 42],
  [52, 36],
];

function by_table(table: readonly [number, number][], length: number, longer: number): number {
  for (const [limit, size] of table) if (length <= limit + 1e-9) return size;
  return longer;
}

/** The smallest size of the lines; with several lines at most floor(330 / (lines × f)) and at
 * least 18. */
function lines_size(text: string, size_of: (line: string) => number, f: number): number {
  const lines = text.split(/\r\n|\r|\n/u);
  const smallest = Math.min(...lines.map(size_of));
  if (lines.length < 2) return smallest;
  return Math.max(18, Math.min(smallest, Math.floor(330 / (lines.length * f))));
}

/** The front's size of a prompt in the deck language. */
export function front_size(text: string): number {
  return lines_size(text, (line) => by_table(LINE_SIZES, weighted_length(line), 28), 1.18);
}

/** The back's size of the prompt of a forward card. */
export function back_size(text: string): number {
  return Math.round(Math.min(46, Math.max(28, front_size(text) * 0.48)));
}

/** The back's size of the prompt of a reverse card. */
export function back_reverse_size(text: string): number {
  return Math.round(Math.min(64, Math.max(32, front_size(text) * 0.6)));
}

function characters(text: string): number {
  return Array.from(collapse(text)).length;
}

/** The front's size of a meaning (reverse cards). */
export function meaning_front_size(text: string): number {
  return lines_size(text, (line) => by_table(MEANING_SIZES, characters(line), 30), 1.16);
}

/** The back's size of the meaning. */
export function meaning_back_size(text: string, reverse: boolean): number {
  const count = characters(text);
  const size = count <= 26 ? 40 : count <= 44 ? 34 : 28;
  return reverse ? Math.round(size * 0.78) : size;
}

/** Whether the back folds a forward prompt behind "Whole question". */
export function is_long_question(text: string): boolean {
  return text.split(/\r\n|\r|\n/u).length > 3 || weighted_length(text) > 66;
}

/** The card's scale factor for its width, kept to three decimals. */
export function scale_factor(width: number): number {
  return Math.round(Math.min(1.13, Math.max(0.6, width / 780)) * 1000) / 1000;
}

export type SentencePiece = { text: string; word: null } | { text: string; word: CardWord; index: number };

/** The sentence as plain pieces and word pieces: each word is looked for from where the last one
 * ended; one not found there is skipped. */
export function split_sentence(sentence: string, words: readonly CardWord[] | null | undefined): SentencePiece[] {
  const pieces: SentencePiece[] = [];
  let at = 0;
  (words ?? []).forEach((word, index) => {
    if (typeof word?.text !== 'string' || word.text === '') return;
    const found = sentence.indexOf(word.text, at);
    if (found < 0) return;
    if (found > at) pieces.push({ text: sentence.slice(at, found), word: null });
    pieces.push({ text: word.text, word, index });
    at = found + word.text.length;
  });
  if (at < sentence.length) pieces.push({ text: sentence.slice(at), word: null });
  return pieces;
}

const NOT_COUNTED = /[\s.,!?…~"'“”‘’„‚«»]/gu;

function bare(text: string): string {
  return text.replace(NOT_COUNTED, '');
}

/** Whether the card's only word is the card text itself, spaces and punctuation aside. */
export function is_single_word(text: string, words: readonly CardWord[] | null | undefined): boolean {
  return words?.length === 1 && typeof words[0]?.text === 'string' && bare(words[0].text) === bare(text);
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const MARGIN = 12;

/** Where a bubble of the given size sits beside its anchor inside the layer. */
export function place_bubble(
  anchor: Box,
  bubble: { width: number; height: number },
  layer: { width: number; height: number },
  side: 'above' | 'below',
): { left: number; top: number; side: 'above' | 'below' } {
  const { width: w, height: h } = bubble;
  const centre = (anchor.left + anchor.right) / 2;
  const left = Math.max(MARGIN, Math.min(centre - w / 2, layer.width - w - MARGIN));
  const fitsAbove = anchor.top - h - MARGIN >= MARGIN;
  const fitsBelow = anchor.bottom + MARGIN + h <= layer.height - MARGIN;
  const below = (side === 'below' && fitsBelow) || !fitsAbove;
  const wanted = below ? anchor.bottom + MARGIN : anchor.top - h - MARGIN;
  const top = Math.max(MARGIN, Math.min(wanted, layer.height - h - MARGIN));
  return { left, top, side: below ? 'below' : 'above' };
}
