// The word-tip controller of a page or dialog: which word's bubble shows, beside which element,
// on which side. The card faces below it and its bubble layer find it, with the card-face words
// and the answer language, through the card context.
import { getContext, setContext } from 'svelte';
import type { CardWord } from './card_text';
import type { StudyMessages } from '../lib/i18n/study';

export type TipSide = 'above' | 'below';

export interface TipTarget {
  word: CardWord;
  element: HTMLElement;
  side: TipSide;
}

const HIDE_DELAY_MS = 90;

export class WordTips {
  target = $state.raw<TipTarget | null>(null);
  private pending: ReturnType<typeof setTimeout> | null = null;

  show(word: CardWord, element: HTMLElement, side: TipSide = 'above'): void {
    this.cancel();
    this.target = { word, element, side };
  }

  /** Clears the target a little later, unless by then its element is hovered, focused from the
   * keyboard or another target took its place. */
  hide(element: HTMLElement): void {
    this.cancel();
    this.pending = setTimeout(() => {
      this.pending = null;
      if (this.target?.element !== element) return;
      if (element.matches(':hover') || element.matches(':focus-visible')) return;
      this.target = null;
    }, HIDE_DELAY_MS);
  }

  clear(): void {
    this.cancel();
    this.target = null;
  }

  private cancel(): void {
    if (this.pending !== null) clearTimeout(this.pending);
    this.pending = null;
  }
}

/** What the card faces below a page or dialog share. */
export interface CardContext {
  words: StudyMessages['card'];
  tips: WordTips | null;
  /** The answer language, for glosses and notes. */
  lang: () => string;
  /** A language's name in the interface language, custom languages included. */
  name: (tag: string, custom?: Readonly<Record<string, string>>) => string;
}

const KEY = Symbol('cards');

/** Shares the card context, with the study page's card texts as the card-face words. */
export function provide_study_cards(
  app: { readonly m: { readonly study: StudyMessages } },
  context: Omit<CardContext, 'words'>,
): void {
  setContext<CardContext>(KEY, {
    get words() {
      return app.m.study.card;
    },
    ...context,
  });
}

export function use_cards(): CardContext | undefined {
  return getContext<CardContext | undefined>(KEY);
}
