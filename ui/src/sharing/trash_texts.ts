// The status line of the deleted-cards dialog: what is loading, what went wrong, what was done.
import type { TrashMessages } from '../lib/i18n/trash';
import type { TrashDialog } from './trash_dialog.svelte';

export interface StatusLine {
  text: string;
  problem: boolean;
}

type State = Pick<TrashDialog, 'busy' | 'problem' | 'pending' | 'result'>;

export function trash_status(state: State, t: TrashMessages): StatusLine | null {
  if (state.busy) return { text: t.status.loading, problem: false };
  const problem = state.problem;
  if (problem !== null) {
    if (problem === 'unknown' && state.pending !== null) return { text: t.status.unsent, problem: true };
    const text = problem in t.status ? t.status[problem as keyof TrashMessages['status']] : t.status.failed;
    return { text, problem: true };
  }
  return state.result === null ? null : { text: t.results[state.result], problem: false };
}
