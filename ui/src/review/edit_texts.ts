// The status lines of the shared deck's details and card order editors: which text the editor's
// state shows, and whether it is an error.
import type { ReviewMessages } from '../lib/i18n/review';
import type { Problem } from './scoped_channel';

export interface Line {
  text: string;
  error: boolean;
}

type DetailsTexts = ReviewMessages['details'];
type ArrangeTexts = ReviewMessages['arrange'];

/** What the details editor's message line reads from, a subset of its state. */
export interface DetailsLineState {
  loading: boolean;
  saving: boolean;
  base: unknown;
  problem: Problem | null;
  latest: unknown;
  unconfirmed: unknown;
  retrying: boolean;
  saved: boolean;
  refreshing: boolean;
  titleProblem: 'empty' | 'long' | null;
  descriptionProblem: 'long' | null;
}

function problem_text(problem: Problem, t: DetailsTexts): string {
  switch (problem) {
    case 'denied':
      return t.denied;
    case 'gone':
      return t.gone;
    case 'invalid':
      return t.invalid;
    case 'signed-out':
      return t.signedOut;
    case 'wait':
      return t.wait;
    default:
      return t.failed;
  }
}

/** The details editor's message line. An error is preceded by the note that an earlier save was
 * not confirmed while one is outstanding, except when the error is that very uncertainty. */
export function details_line(state: DetailsLineState, t: DetailsTexts): Line | null {
  if (state.loading) return { text: t.loading, error: false };
  if (state.base === null) {
    const problem = state.problem;
    const text =
      problem === 'denied' || problem === 'gone' ? problem_text(problem, t) : problem === 'signed-out' ? t.signedOut : t.readFailed;
    return { text, error: true };
  }
  if (state.saving) return null;
  const error = (text: string): Line => ({
    text: state.unconfirmed !== null && state.problem !== 'unknown' ? `${t.unconfirmed} ${text}` : text,
    error: true,
  });
  if (state.problem === 'conflict') return error(state.latest !== null ? t.conflict : t.conflictUnread);
  if (state.problem === 'unknown') return error(state.retrying ? t.unknown : t.unknownChanged);
  if (state.problem !== null) return error(problem_text(state.problem, t));
  if (state.saved) return { text: state.refreshing ? t.refreshing : t.saved, error: false };
  if (state.titleProblem === 'empty') return error(t.nameEmpty);
  if (state.titleProblem === 'long' || state.descriptionProblem === 'long') return error(t.tooLong);
  return null;
}

/** What the arrange dialog's status line reads from: the editor's state and the dialog's own. */
export interface ArrangeLineState {
  asking: boolean;
  busy: boolean;
  base: { cards: readonly string[] } | null;
  problem: Problem | null;
  pending: unknown;
  saved: boolean;
  changedAgain: boolean;
  refreshing: boolean;
  card: string | null;
  expected: readonly string[] | null;
  changed: boolean;
}

/** The arrange dialog's status line, first match. */
export function arrange_line(state: ArrangeLineState, t: ArrangeTexts): Line | null {
  if (state.asking) return { text: state.pending !== null || state.busy ? t.closePending : t.discardQuestion, error: false };
  if (state.busy) return { text: state.base === null || state.problem === 'conflict' ? t.loading : t.moving, error: false };
  switch (state.problem) {
    case null:
      break;
    case 'conflict':
      return { text: t.conflict, error: true };
    case 'unknown':
      return { text: state.pending !== null ? t.unknown : t.failed, error: true };
    case 'signed-out':
      return { text: t.signedOut, error: true };
    case 'denied':
      return { text: t.denied, error: true };
    case 'gone':
      return { text: t.gone, error: true };
    case 'invalid':
      return { text: t.invalid, error: true };
    case 'wait':
      return { text: t.wait, error: true };
    default:
      return { text: t.failed, error: true };
  }
  if (state.saved) return { text: state.changedAgain ? t.changedAgain : state.refreshing ? t.refreshing : t.saved, error: false };
  if (state.card !== null && state.expected === null) return { text: t.missing, error: true };
  if (state.card !== null && !state.changed) return { text: t.same, error: false };
  if (state.base !== null && state.base.cards.length < 2) return { text: t.small, error: false };
  return null;
}
