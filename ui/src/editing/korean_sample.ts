// The sample word whose parts stand in empty fields of a Korean deck's card: its translation, note
// and example translation are chosen for the language being written, else the interface's.

const TRANSLATION: Record<string, string> = {
  en: 'thought, idea',
  de: 'Gedanke, Idee',
  fr: 'pensée, idée',
  es: 'pensamiento, idea',
  ja: '考え、アイデア',
};
const NOTE: Record<string, string> = {
  en: 'A short remark on use or nuance',
  de: 'Ein kurzer Hinweis',
  fr: 'Une courte remarque sur l’usage',
  es: 'Una breve nota sobre el uso',
  ja: '使い方やニュアンスの短いメモ',
};
const EXAMPLE: Record<string, string> = {
  en: 'Good idea!',
  de: 'Gute Idee!',
  fr: 'Bonne idée !',
  es: '¡Buena idea!',
  ja: 'いい考えですね！',
};

export interface KoreanSample {
  front: string;
  translation: string;
  note: string;
  romanization: string;
  lemma: string;
  example: string;
  exampleTranslation: string;
}

function entry(map: Record<string, string>, tag: string, locale: string): string {
  return map[tag] ?? map[locale] ?? map.en;
}

export function korean_sample(tab: string, locale: string): KoreanSample {
  return {
    front: '생각',
    translation: entry(TRANSLATION, tab, locale),
    note: entry(NOTE, tab, locale),
    romanization: 'saenggak',
    lemma: '생각하다',
    example: '좋은 생각이에요!',
    exampleTranslation: entry(EXAMPLE, tab, locale),
  };
}
