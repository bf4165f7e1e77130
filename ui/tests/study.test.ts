import { describe, expect, it } from 'vitest';
import {
  card_width,
  elapsed_ms,
  glow_keyframes,
  next_language,
  padded_remaining,
  read_session_view,
  stack_height,
  study_key,
  summary_figures,
  throw_frame,
  type KeyInput,
  type Summary,
} from '../src/pages/study';

const card = {
  key: 'k1',
  deck_id: 'd',
  deck_title: 'D',
  language: 'ko',
  custom_languages: {},
  card: { id: 'c1', kind: 'basic', text: '사과', meaning: { en: 'apple' } },
  direction: 'forward',
  intervals: { hard: 1, good: 3, easy: 7 },
};
const view = {
  id: 3,
  title: 'Today',
  current: card,
  upcoming: [],
  answered: 0,
  remaining: 1,
  languages: ['en'],
  custom_languages: { 'x-fw-00000000-00000000-00000000-00000001': { name: 'Elvish', decks: ['D'] } },
  can_undo: false,
  summary: null,
};

describe('reading a session view', () => {
  it('reads a whole view, with custom language names by id', () => {
    const read = read_session_view(view)!;
    expect(read.current?.key).toBe('k1');
    expect(read.custom_languages).toEqual({ 'x-fw-00000000-00000000-00000000-00000001': 'Elvish' });
  });

  const broken: [string, unknown][] = [
    ['no id', { ...view, id: undefined }],
    ['no upcoming list', { ...view, upcoming: undefined }],
    ['a current card without its key', { ...view, current: { ...card, key: undefined } }],
    ['a current card without intervals', { ...view, current: { ...card, intervals: null } }],
    ['an upcoming card of another direction', { ...view, upcoming: [{ ...card, direction: 'sideways' }] }],
    ['a summary without its counts', { ...view, summary: { answered: 1 } }],
    ['no languages', { ...view, languages: undefined }],
    ['a card text that is not text', { ...view, current: { ...card, card: { id: 'c1', text: 5 } } }],
    ['no view at all', null],
  ];
  it.each(broken)('refuses %s', (_, value) => {
    expect(read_session_view(value)).toBeNull();
  });
});

describe('the time an answer took', () => {
  it.each([
    { shown: 1000, now: 1000, elapsed: 0 },
    { shown: 1000.2, now: 4250.7, elapsed: 3251 },
    { shown: 5000, now: 4000, elapsed: 0 },
  ])('shown at $shown, sent at $now: $elapsed ms', ({ shown, now, elapsed }) => {
    expect(elapsed_ms(shown, now)).toBe(elapsed);
  });
});

describe('the count left', () => {
  it.each([
    { remaining: 7, total: 12, text: '\u20077' },
    { remaining: 12, total: 12, text: '12' },
    { remaining: 0, total: 100, text: '\u2007\u20070' },
  ])('$remaining of $total', ({ remaining, total, text }) => {
    expect(padded_remaining(remaining, total)).toBe(text);
  });
});

describe('keys', () => {
  const key = (over: Partial<KeyInput>): KeyInput => ({
    key: ' ',
    repeat: false,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    isComposing: false,
    defaultPrevented: false,
    fromText: false,
    fromButton: false,
    ...over,
  });
  const cases: [string, Partial<KeyInput>, boolean, ReturnType<typeof study_key>][] = [
    ['Space turns', {}, false, { action: { kind: 'turn' }, handled: true }],
    ['Enter turns', { key: 'Enter' }, false, { action: { kind: 'turn' }, handled: true }],
    ['Enter on a button is the button’s', { key: 'Enter', fromButton: true }, false, null],
    ['3 rates good', { key: '3' }, false, { action: { kind: 'rate', rating: 'good' }, handled: true }],
    ['z undoes, unhandled', { key: 'z' }, false, { action: { kind: 'undo' }, handled: false }],
    ['Ctrl+Z undoes', { key: 'z', ctrlKey: true }, false, { action: { kind: 'undo' }, handled: false }],
    ['Cmd+Shift+Z undoes', { key: 'Z', metaKey: true }, false, { action: { kind: 'undo' }, handled: false }],
    ['Ctrl+1 is left alone', { key: '1', ctrlKey: true }, false, null],
    ['Alt+L is left alone', { key: 'l', altKey: true }, false, null],
    ['L switches, unhandled', { key: 'L' }, false, { action: { kind: 'language' }, handled: false }],
    ['R reads, unhandled', { key: 'r' }, false, { action: { kind: 'read' }, handled: false }],
    ['E edits', { key: 'E' }, false, { action: { kind: 'edit' }, handled: true }],
    ['Escape ends, unhandled', { key: 'Escape' }, false, { action: { kind: 'end' }, handled: false }],
    ['a repeating Space is swallowed', { repeat: true }, false, { action: null, handled: true }],
    ['a repeating 1 does nothing', { key: '1', repeat: true }, false, null],
    ['an open overlay takes every key', { key: '1' }, true, null],
    ['a handled event is left alone', { defaultPrevented: true }, false, null],
    ['composing text is left alone', { isComposing: true }, false, null],
    ['a text field is left alone', { key: 'e', fromText: true }, false, null],
    ['other keys do nothing', { key: 'x' }, false, null],
  ];
  it.each(cases)('%s', (_, over, overlay, outcome) => {
    expect(study_key(key(over), overlay)).toEqual(outcome);
  });
});

describe('answer languages', () => {
  it.each([
    { languages: ['en'], current: 'de', next: null },
    { languages: ['en', 'de'], current: 'en', next: 'de' },
    { languages: ['en', 'de'], current: 'de', next: 'en' },
    { languages: ['en', 'de', 'fr'], current: 'ja', next: 'en' },
  ])('$languages from $current: $next', ({ languages, current, next }) => {
    expect(next_language(languages, current)).toBe(next);
  });
});

describe('the stack', () => {
  it.each([
    { width: 1180, height: 760, card: 880 },
    { width: 600, height: 760, card: 568 },
    { width: 1180, height: 500, card: (500 - 118) * 1.62 },
    { width: 20, height: 100, card: 0 },
  ])('a scene of $width × $height holds a card $card px wide', ({ width, height, card }) => {
    expect(card_width(width, height)).toBeCloseTo(card, 9);
  });

  it.each([
    { revealed: false, back: 900, height: 400 },
    { revealed: true, back: 300, height: 400 },
    { revealed: true, back: 500, height: 500 },
    { revealed: true, back: 900, height: 642 },
  ])('revealed $revealed with a back of $back: $height', ({ revealed, back, height }) => {
    expect(stack_height(400, back, 760, revealed)).toBe(height);
  });

  it.each([
    { style: 'good', u: 0, transform: 'translate(0px, 0px) rotate(0deg) scale(1)', opacity: 1, glow: 0 },
    { style: 'good', u: 1, transform: 'translate(230px, -10px) rotate(9deg) scale(0.95)', opacity: 0, glow: 1 },
    { style: 'again', u: 0.5, transform: 'translate(-35px, 45px) rotate(-3deg) scale(0.9299999999999999)', opacity: 0.625, glow: 1 },
    { style: 'quiet', u: 1, transform: 'translate(0px, 40px) rotate(0deg) scale(0.94)', opacity: 0, glow: 0 },
  ] as const)('the $style throw at $u', ({ style, u, transform, opacity, glow }) => {
    expect(throw_frame(style, u)).toEqual({ transform, opacity, glow });
  });

  it.each(['again', 'hard', 'good', 'easy', 'quiet'] as const)('samples the %s glow along the throw', (style) => {
    const frames = glow_keyframes(style, 25);
    expect(frames).toHaveLength(26);
    expect(frames[0]).toEqual({ offset: 0, opacity: 0 });
    expect(frames[25]).toEqual({ offset: 1, opacity: style === 'quiet' ? 0 : 1 });
    // The place follows cubic-out of the time: at 4 % of the time it is 1 - 0.96³ of the way, and the
    // glow six times that.
    expect(frames[1].opacity).toBeCloseTo(style === 'quiet' ? 0 : 6 * (1 - 0.96 ** 3), 10);
  });
});

describe('summary', () => {
  const summary = (answered: number, again: number, more_fresh = 0): Summary => ({
    answered,
    cards: answered,
    again,
    hard: 0,
    good: answered - again,
    easy: 0,
    learned: 0,
    duration_ms: 60_000,
    streak: 1,
    more_fresh,
  });
  it.each([
    { answered: 0, again: 0, more: 0, recall: 0, heading: 'nothingDue', offered: 0 },
    { answered: 10, again: 1, more: 0, recall: 90, heading: 'wellDone', offered: 0 },
    { answered: 20, again: 3, more: 0, recall: 85, heading: 'goodWork', offered: 0 },
    { answered: 10, again: 3, more: 25, recall: 70, heading: 'goodWork', offered: 10 },
    { answered: 3, again: 1, more: 4, recall: 67, heading: 'keepGoing', offered: 4 },
    { answered: 0, again: 0, more: 3, recall: 0, heading: 'nothingDue', offered: 3 },
  ])('$answered answered, $again again, $more fresh: $heading', ({ answered, again, more, recall, heading, offered }) => {
    expect(summary_figures(summary(answered, again, more))).toEqual({ recall, heading, more: offered });
  });
});
