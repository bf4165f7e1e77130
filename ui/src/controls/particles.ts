// The Korean particle that follows a word: it depends on whether the word's last syllable ends
// in a consonant, which only a Hangul syllable tells; for anything else both forms are shown.

export type ParticleKind = 'object' | 'subject' | 'direction' | 'copula';

// [with a final consonant, without one, unknown]
const FORMS: Record<ParticleKind, [string, string, string]> = {
  object: ['을', '를', '을(를)'],
  subject: ['이', '가', '이(가)'],
  direction: ['으로', '로', '(으)로'],
  copula: ['이에요', '예요', '(이)에요'],
};

const FIRST_SYLLABLE = 0xac00;
const LAST_SYLLABLE = 0xd7a3;
// The final consonant ㄹ, which takes the direction particle's short form.
const FINAL_RIEUL = 8;

/** The final consonant index of the word's last syllable (0 for none), or null when its last
 * character is no Hangul syllable. A trailing parenthesised group and trailing spaces are not
 * part of the word. */
export function final_consonant(word: string): number | null {
  const bare = word.replace(/\s+$/u, '').replace(/\([^()]*\)$/u, '').replace(/\s+$/u, '');
  const last = bare.codePointAt(bare.length - 1);
  if (last === undefined || last < FIRST_SYLLABLE || last > LAST_SYLLABLE) return null;
  return (last - FIRST_SYLLABLE) % 28;
}

/** The particle of a kind that follows `word`. */
export function particle(word: string, kind: ParticleKind): string {
  const [withFinal, without, unknown] = FORMS[kind];
  const final = final_consonant(word);
  if (final === null) return unknown;
  if (final === 0) return without;
  if (kind === 'direction' && final === FINAL_RIEUL) return without;
  return withFinal;
}
