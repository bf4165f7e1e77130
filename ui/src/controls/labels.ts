// Short labels of language tags: the code a switch or chip shows, the code with its full name
// for accessible names and tooltips, and a one-character glyph. Full names come from the
// language naming of the languages list.

import { is_custom } from './languages';

/** A custom language's name, else the primary subtag in capitals ("EN" for "en-GB"). */
export function language_code(tag: string, names: Readonly<Record<string, string>> = {}): string {
  const custom = Object.hasOwn(names, tag) ? names[tag] : undefined;
  if (custom) return custom;
  return tag.split('-', 1)[0].toUpperCase();
}

/** The code, ", " and the full name: "EN, English". */
export function code_with_name(tag: string, name: string, names: Readonly<Record<string, string>> = {}): string {
  return `${language_code(tag, names)}, ${name}`;
}

const GLYPHS: Record<string, string> = { ko: '한', ja: 'あ', zh: '中' };

/** One character for the scripts that have one ("한" for Korean), else the code. */
export function language_glyph(tag: string, names: Readonly<Record<string, string>> = {}): string {
  const primary = tag.split('-', 1)[0].toLowerCase();
  return (!is_custom(tag) && GLYPHS[primary]) || language_code(tag, names);
}
