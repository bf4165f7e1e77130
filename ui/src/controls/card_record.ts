// The card record as the commands send it to the faces, and the choices the faces make from it:
// the kind label, the register's name and the texts picked for the answer language.
import { pick, type Picked } from './pick';
import { same_language } from './languages';
import type { CardWord } from './card_text';
import type { StudyMessages } from '../lib/i18n/study';

type Localized = Record<string, string>;

export interface CardRecord {
  id: string;
  kind?: string;
  text: string;
  meaning?: Localized;
  pos?: string | null;
  lemma?: string | null;
  romanization?: string | null;
  hanja?: string | null;
  register?: string | null;
  pattern?: Localized | null;
  literal?: Localized | null;
  note?: Localized | null;
  words?: CardWord[];
  forms?: { text: string; label?: Localized }[];
  examples?: { text: string; meaning?: Localized; words?: CardWord[]; register?: string | null }[];
  compare?: { text: string; meaning?: Localized; note?: Localized | null }[];
  tags?: string[];
  reverse?: boolean | null;
}

type CardWords = StudyMessages['card'];

const KOREAN_REGISTERS: Record<string, string> = { casual: '반말', polite: '해요체', formal: '합니다체' };

/** The register in the interface's words with its Korean name beside it, unless those are the
 * same. */
export function register_name(register: string, words: CardWords): string | null {
  if (!Object.hasOwn(words.registers, register)) return null;
  const name = words.registers[register as keyof CardWords['registers']];
  const korean = KOREAN_REGISTERS[register];
  return name === korean ? name : `${name} ${korean}`;
}

/** The label over a face: nothing for basic cards, the part of speech of a word card that has one,
 * else the kind's name; with " · " and the register when set. */
export function kind_label(card: CardRecord, words: CardWords): string {
  const kind = card.kind ?? 'basic';
  let label = '';
  if (kind === 'word' && card.pos && Object.hasOwn(words.pos, card.pos)) {
    label = words.pos[card.pos as keyof CardWords['pos']];
  } else if (kind !== 'basic' && Object.hasOwn(words.kinds, kind)) {
    label = words.kinds[kind as keyof CardWords['kinds']];
  }
  const register = card.register ? register_name(card.register, words) : null;
  if (register) label = label ? `${label} · ${register}` : register;
  return label;
}

/** A text picked for the answer language, with the meaning's language as second choice. */
export function pick_beside(map: Localized | null | undefined, lang: string, meaning: Picked | null): Picked | null {
  return pick(map, lang, meaning ? [meaning.lang] : []);
}

/** Whether a picked text needs a marker naming its language: it is in neither the answer
 * language nor the meaning's language. */
export function needs_marker(picked: Picked, lang: string, meaning: Picked | null): boolean {
  if (picked.lang === lang || same_language(picked.lang, lang)) return false;
  return !(meaning && (picked.lang === meaning.lang || same_language(picked.lang, meaning.lang)));
}
