// The agents page's texts for the assistant: the request that teaches an AI chat the deck format
// and says what the learner wants, the reader of the assistant's answer, and the reply that asks
// the assistant to mend an answer Fernwick could not use. These texts go to the assistant as they
// are, in English, whatever the interface language.

export type CardKind = 'language' | 'general';

export interface RequestSettings {
  subject: string;
  kind: CardKind;
  front: string;
  meanings: boolean;
  answers: readonly string[];
  /** Custom language names by id. */
  custom: Readonly<Record<string, string>>;
}

let englishNames: Intl.DisplayNames | null = null;

/** The English name of a language tag, or null when the platform has none. */
function english_name(tag: string): string | null {
  try {
    englishNames ??= new Intl.DisplayNames(['en'], { type: 'language', fallback: 'none' });
    return englishNames.of(tag) ?? null;
  } catch {
    return null;
  }
}

/** A language as the request names it: a custom language by its quoted name and tag, another
 * private tag by the tag alone, any other by its English name and tag. */
export function request_language(tag: string, custom: Readonly<Record<string, string>>): string {
  const name = Object.hasOwn(custom, tag) ? custom[tag] : undefined;
  if (name) return `${JSON.stringify(name)} (\`${tag}\`)`;
  if (tag.startsWith('x-')) return `\`${tag}\``;
  const english = english_name(tag);
  return english ? `${english} (\`${tag}\`)` : `\`${tag}\``;
}

/** The whole request: the chat guide, the learner's lines and the place for the notes. */
export function request_text(guide: string, settings: RequestSettings): string {
  const name = (tag: string) => request_language(tag, settings.custom);
  const subject = settings.subject.trim().replace(/\s+/g, ' ');
  const language = settings.kind === 'language';
  const lines: string[] = [];
  if (subject !== '') lines.push(`- What I'm learning: ${subject}`);
  lines.push(
    language
      ? '- Card type: language cards (words, phrases and grammar), as the rules describe'
      : '- Card type: basic question-and-answer cards ("kind": "basic")',
  );
  lines.push(
    language
      ? `- Language I'm learning (the deck's "language"): ${name(settings.front)}`
      : `- Questions are in (the deck's "language"): ${name(settings.front)}`,
  );
  if (settings.answers.length > 0) lines.push(`- Answers in: ${settings.answers.map(name).join(', ')}`);
  lines.push(
    `- The deck's "purpose": ${JSON.stringify(settings.kind)}, and its "answer_languages": ${JSON.stringify(settings.answers)}`,
  );
  const definitions: Record<string, { name: string }> = {};
  for (const tag of [settings.front, ...settings.answers]) {
    if (Object.hasOwn(settings.custom, tag)) definitions[tag] = { name: settings.custom[tag] };
  }
  if (Object.keys(definitions).length > 0) {
    lines.push(`- The deck's "custom_languages", exactly: ${JSON.stringify(definitions)}`);
  }
  if (language) {
    lines.push(
      settings.meanings
        ? '- For phrases, list each word with its meaning ("words")'
        : '- No word-by-word breakdown ("words") is needed',
    );
  }
  const rules = guide
    .replace(/\r\n?/g, '\n')
    .replace(/\s+$/, '');
  return `${rules}\n${lines.join('\n')}\n\nMy notes:\n`;
}

export interface AnswerDeck {
  title: string;
  cards: number;
  text: string;
}

export interface Problem {
  path: string;
  message: string;
}

export type Outcome =
  | { kind: 'deck'; deck: AnswerDeck }
  | { kind: 'choose'; decks: AnswerDeck[] }
  | { kind: 'invalid'; problems: Problem[] }
  | { kind: 'no-deck' | 'cut-off' | 'syntax' | 'too-many' | 'too-large' };

const is_record = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function read_deck(value: unknown): AnswerDeck | null {
  if (!is_record(value) || typeof value.title !== 'string' || typeof value.text !== 'string') return null;
  if (!Number.isInteger(value.cards) || (value.cards as number) < 0) return null;
  return { title: value.title, cards: value.cards as number, text: value.text };
}

/** The answer of `read_assistant_answer`, checked; null when it cannot be used. */
export function read_outcome(value: unknown): Outcome | null {
  if (!is_record(value)) return null;
  switch (value.kind) {
    case 'deck': {
      const deck = read_deck(value.deck);
      return deck && { kind: 'deck', deck };
    }
    case 'choose': {
      if (!Array.isArray(value.decks)) return null;
      const decks = value.decks.map(read_deck);
      return decks.every((deck) => deck !== null) ? { kind: 'choose', decks: decks as AnswerDeck[] } : null;
    }
    case 'invalid': {
      const problems = Array.isArray(value.problems) ? value.problems : [];
      return {
        kind: 'invalid',
        problems: problems
          .filter(is_record)
          .map((problem) => ({
            path: typeof problem.path === 'string' ? problem.path : '',
            message: typeof problem.message === 'string' ? problem.message : '',
          })),
      };
    }
    case 'no-deck':
    case 'cut-off':
    case 'syntax':
    case 'too-many':
    case 'too-large':
      return { kind: value.kind };
    default:
      return null;
  }
}

const AGAIN = 'Then send the whole deck again as one JSON code block, and nothing else.';

const REPLIES: Record<'no-deck' | 'cut-off' | 'syntax' | 'too-many' | 'too-large', string> = {
  'no-deck': 'Fernwick found no deck in your answer.',
  'cut-off': 'Your answer stopped before the deck was complete. Make fewer cards, so the whole deck fits.',
  syntax: "Fernwick couldn't read your answer as JSON. Use strict JSON: no comments and no trailing commas.",
  'too-many': 'Your answer has too many decks in it. Put every card in one deck.',
  'too-large': 'Your answer is too long for Fernwick to read. Make fewer cards.',
};

/** The reply that asks the assistant to mend its answer; null for a usable answer. */
export function assistant_reply(outcome: Outcome): string | null {
  switch (outcome.kind) {
    case 'deck':
    case 'choose':
      return null;
    case 'invalid':
      return [
        'Fernwick checked your deck and found these problems. Fix each one:',
        ...outcome.problems.map((problem) => `- ${problem.path || 'the whole deck'}: ${problem.message}`),
        'Keep every valid id exactly as it is. Where an id is invalid or used twice, give that card a new one that no other card uses.',
        AGAIN,
      ].join('\n');
    default:
      return `${REPLIES[outcome.kind]} ${AGAIN}`;
  }
}

/** Problems the page lists before saying how many more there are. */
export const PROBLEMS_SHOWN = 8;

/** A status text split at its backticks: the odd parts are shown as code. */
export function code_parts(text: string): { text: string; code: boolean }[] {
  return text.split('`').map((part, i) => ({ text: part, code: i % 2 === 1 })).filter((part) => part.text !== '');
}
