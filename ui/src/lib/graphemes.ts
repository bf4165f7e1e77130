// A text's user-perceived characters (grapheme clusters): a letter with its combining marks, an
// emoji with its skin tone, a flag, or people joined by zero-width joiners each count as one, as
// a key types or deletes them.

let segmenter: Intl.Segmenter | null = null;

/** The grapheme clusters of `text`, in order. */
export function graphemes(text: string): string[] {
  segmenter ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  return Array.from(segmenter.segment(text), (part) => part.segment);
}
