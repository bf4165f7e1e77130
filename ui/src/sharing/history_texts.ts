// The texts of the editing-history dialog that follow its state: heading, lead, status line and the
// main footer button.
import type { HistoryMessages } from '../lib/i18n/history';
import type { HistoryDialog } from './history_dialog.svelte';

type State = Pick<
  HistoryDialog,
  | 'busy'
  | 'problem'
  | 'pending'
  | 'result'
  | 'selectionResult'
  | 'reviewing'
  | 'selecting'
  | 'confirming'
  | 'preview'
  | 'session'
  | 'chosen'
  | 'removesPreview'
  | 'canRetry'
  | 'canRestorePreview'
>;

export function history_heading(state: State, t: HistoryMessages): string {
  if (state.reviewing && state.preview === null) return t.headings.selection(state.chosen.length);
  if (state.confirming) return state.removesPreview ? t.headings.remove : t.headings.restore;
  if (state.preview !== null) return t.headings.preview;
  if (state.session !== null) return t.headings.session;
  return t.title;
}

export function history_lead(state: State, t: HistoryMessages): string[] {
  if (state.reviewing) return [t.leads.selection];
  if (state.confirming) return [state.removesPreview ? t.leads.remove : t.leads.restore];
  if (state.selecting) return [t.leads.selecting];
  return [t.leads.browse, t.leads.contentOnly];
}

/** The status line: the last result, then what is loading or what went wrong. */
export function history_status(state: State, t: HistoryMessages): { text: string; problem: boolean } | null {
  const parts: string[] = [];
  if (state.selectionResult !== null) parts.push(t.results.selection);
  else if (state.result !== null) parts.push(state.result.deleted ? t.results.removed : t.results.restored);
  let problem = false;
  if (state.busy) parts.push(t.status.loading);
  else if (state.problem !== null) {
    problem = true;
    const p = state.problem;
    parts.push(
      p === 'unknown'
        ? state.pending !== null
          ? t.status.unsent
          : t.status.unknown
        : p === 'conflict'
          ? state.selecting
            ? t.status.selectionConflict
            : t.status.conflict
          : t.status[p],
    );
  }
  return parts.length === 0 ? null : { text: parts.join(' '), problem };
}

export type MainButton =
  | 'retry'
  | 'review-selected'
  | 'restore-selected'
  | 'remove-card'
  | 'restore-card'
  | 'review-latest'
  | 'refresh'
  | 'review-restoration'
  | null;

/** The footer's main button, the first that applies. */
export function history_main_button(state: State): MainButton {
  if (state.canRetry) return 'retry';
  if (state.selecting && !state.reviewing && state.problem !== null) return 'review-selected';
  if (state.reviewing) return 'restore-selected';
  if (state.selecting) return 'review-selected';
  if (state.confirming) return state.removesPreview ? 'remove-card' : 'restore-card';
  if (state.problem === 'conflict') return 'review-latest';
  if (state.problem !== null) return 'refresh';
  if (state.preview !== null && state.canRestorePreview) return 'review-restoration';
  return null;
}
