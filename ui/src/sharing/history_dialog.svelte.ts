// The state of the editing-history dialog: pages of editing sessions, the cards each one saved, a
// saved version beside the current one, and restoring one card or a selection of up to 1000 for
// everyone. Every restore carries a fresh operation id; one whose answer was lost stays pending and
// is sent again unchanged.
import { normalize_error } from '../lib/backend';
import { problem_of, ScopedChannel, server_code, type Problem, type Result } from '../review/scoped_channel';
import {
  fits_request,
  read_card_page,
  read_history_preview,
  read_restore,
  read_selection_restore,
  read_session_page,
  SELECTION_LIMIT,
  type CardPage,
  type HistoryPreview,
  type HistoryRow,
  type HistorySession,
  type RestoreResult,
  type SelectionRestore,
  type SessionPage,
} from './history';

export type HistoryProblem = Problem | 'unavailable' | 'capacity';

type Query = Record<string, unknown>;

export interface HistoryBackend {
  sharedHistory(deck: string, query: Query): Promise<unknown>;
  sharedHistoryCards(deck: string, query: Query, session: unknown, after: unknown): Promise<unknown>;
  sharedHistorySelection(deck: string, query: Query, extra: Query): Promise<unknown>;
  sharedHistoryPreview(deck: string, query: Query, extra: Query): Promise<unknown>;
  restoreSharedHistory(deck: string, query: Query, extra: Query): Promise<unknown>;
  restoreSharedHistorySelection(deck: string, query: Query, extra: Query): Promise<unknown>;
}

interface OneRequest {
  action: 'history-restore';
  session_id: string;
  card_id: string;
  operation_id: string;
  base_revision: number;
  base_generation: string | null;
}

interface SelectionRequest {
  action: 'history-restore-selection';
  operation_id: string;
  session_id: string;
  cards: SentCard[];
}

type Pending = { kind: 'one'; request: OneRequest; removes: boolean } | { kind: 'selection'; request: SelectionRequest; rows: HistoryRow[] };

interface SentCard {
  card_id: string;
  base_revision: number;
  base_generation: string | null;
}

const PROBLEMS: Record<string, HistoryProblem> = {
  HISTORY_CONFLICT: 'conflict',
  HISTORY_CHANGED: 'unavailable',
  TRASH_FULL: 'capacity',
};

/** The problem of a failed history request. */
export function history_problem(failure: unknown): HistoryProblem {
  const code = server_code(normalize_error(failure));
  return code !== null && Object.hasOwn(PROBLEMS, code) ? PROBLEMS[code] : problem_of(failure);
}

/** Whether restoring this saved row removes the card: it did not exist yet or was deleted. */
export function removes(row: Pick<HistoryRow, 'existed' | 'deleted'>): boolean {
  return !row.existed || row.deleted;
}

/** Whether a row of the selection form can be chosen. */
export function selectable(row: HistoryRow): boolean {
  return row.current?.ready === true && !(removes(row) && row.current.deleted);
}

const ENDED: (HistoryProblem | null)[] = ['denied', 'gone', 'signed-out'];
const DROPS: (HistoryProblem | null)[] = ['conflict', 'unavailable', 'capacity', 'invalid'];
export const REVIEW_PAGE = 50;

export class HistoryDialog {
  page = $state<SessionPage | null>(null);
  before = $state<string | null>(null);
  trail = $state<(string | null)[]>([]);
  session = $state<HistorySession | null>(null);
  cards = $state<CardPage | null>(null);
  after = $state<string | null>(null);
  cardTrail = $state<(string | null)[]>([]);
  preview = $state<HistoryPreview | null>(null);
  /** The row whose preview is open or being asked for. */
  inspected = $state<HistoryRow | null>(null);
  confirming = $state(false);
  pending = $state<Pending | null>(null);
  selecting = $state(false);
  reviewing = $state(false);
  /** The chosen rows by card id. */
  selected = $state.raw<Record<string, HistoryRow>>({});
  selectionResult = $state<SelectionRestore | null>(null);
  reviewPage = $state(0);
  result = $state<RestoreResult | null>(null);
  busy = $state(false);
  problem = $state<HistoryProblem | null>(null);
  closed = $state(false);
  private readonly channel: ScopedChannel<HistoryProblem>;

  constructor(
    backend: HistoryBackend,
    deck: string,
    private readonly uuid: () => string = () => crypto.randomUUID(),
  ) {
    this.channel = new ScopedChannel(
      () => backend.sharedHistory(deck, { before: null }),
      (input) => {
        const { action, remote, context, ...extra } = input;
        const scope = { remote, context };
        switch (action) {
          case 'history-read':
            return backend.sharedHistory(deck, { ...scope, ...extra });
          case 'history-cards':
            return backend.sharedHistoryCards(deck, scope, extra.session_id, extra.after);
          case 'history-selection':
            return backend.sharedHistorySelection(deck, scope, extra);
          case 'history-preview':
            return backend.sharedHistoryPreview(deck, scope, extra);
          case 'history-restore':
            return backend.restoreSharedHistory(deck, scope, extra);
          default:
            return backend.restoreSharedHistorySelection(deck, scope, extra);
        }
      },
      history_problem,
    );
  }

  get canAct(): boolean {
    return !this.closed && !this.busy && this.pending === null && !ENDED.includes(this.problem);
  }

  get locked(): boolean {
    return this.closed || this.busy || this.pending !== null || this.problem !== null;
  }

  get canRetry(): boolean {
    return !this.closed && !this.busy && this.pending !== null && ['unknown', 'wait', 'failed'].includes(this.problem ?? '');
  }

  /** The chosen rows in card id order. */
  get chosen(): HistoryRow[] {
    return Object.keys(this.selected)
      .sort()
      .map((id) => this.selected[id]);
  }

  get removesPreview(): boolean {
    return this.preview !== null && removes(this.preview);
  }

  /** Restoring the preview would remove a card that is already deleted. */
  get alreadyDeleted(): boolean {
    return this.preview !== null && this.removesPreview && this.preview.current.deleted;
  }

  get canRestorePreview(): boolean {
    return this.preview !== null && !this.selecting && !this.locked && !this.alreadyDeleted;
  }

  get canRestoreSelection(): boolean {
    const rows = this.chosen;
    return !this.locked && this.reviewing && this.preview === null && rows.length > 0 && rows.every(selectable);
  }

  private async run<T>(send: () => Promise<Result<T, HistoryProblem>>): Promise<T | null> {
    this.busy = true;
    this.problem = null;
    const answer = await send();
    if (this.closed) return null;
    this.busy = false;
    if (answer.ok) return answer.value;
    this.problem = answer.problem;
    return null;
  }

  private ask<T>(input: Query, parse: (answer: unknown) => T | null): Promise<Result<T, HistoryProblem>> {
    return this.channel.identity === null && input.action === 'history-read' && input.before === null
      ? this.channel.read(parse)
      : this.channel.save(input, parse);
  }

  /** Loads the first, next or previous page of sessions. */
  async load(step: 'first' | 'next' | 'previous' = 'first'): Promise<void> {
    if (this.busy || this.closed || this.pending !== null || ENDED.includes(this.problem)) return;
    if (step === 'next' && !this.page?.next) return;
    if (step === 'previous' && this.trail.length === 0) return;
    const cursor = step === 'first' ? null : step === 'next' ? this.page!.next : this.trail.at(-1)!;
    const shown = this.page?.remote ?? null;
    const trail = step === 'next' ? [...this.trail, this.before] : step === 'previous' ? this.trail.slice(0, -1) : [];
    const page = await this.run(() =>
      this.ask({ action: 'history-read', before: cursor }, (answer) => {
        const page = read_session_page(answer);
        if (page === null || (shown !== null && page.remote !== shown)) return null;
        if (page.next !== null && (page.next === cursor || (step === 'next' && trail.includes(page.next)))) return null;
        return page;
      }),
    );
    if (page === null) return;
    this.page = page;
    this.before = cursor;
    this.trail = trail;
    this.session = null;
    this.clearSelection();
    this.cards = null;
    this.preview = null;
    this.inspected = null;
    this.confirming = false;
  }

  private clearSelection(): void {
    this.selecting = false;
    this.reviewing = false;
    this.selected = {};
    this.reviewPage = 0;
  }

  async openSession(session: HistorySession): Promise<void> {
    if (!this.canAct) return;
    this.clearSelection();
    this.session = session;
    this.cards = null;
    this.preview = null;
    this.inspected = null;
    this.confirming = false;
    this.result = null;
    this.selectionResult = null;
    await this.loadCards('first');
  }

  /** Loads the first, next or previous page of the open session's cards. */
  async loadCards(step: 'first' | 'next' | 'previous' = 'first'): Promise<void> {
    const session = this.session;
    const remote = this.page?.remote;
    if (session === null || remote === undefined || !this.canAct) return;
    if (step === 'next' && !this.cards?.next) return;
    if (step === 'previous' && this.cardTrail.length === 0) return;
    const cursor = step === 'first' ? null : step === 'next' ? this.cards!.next : this.cardTrail.at(-1)!;
    const trail = step === 'next' ? [...this.cardTrail, this.after] : step === 'previous' ? this.cardTrail.slice(0, -1) : [];
    const selecting = this.selecting;
    const input = selecting
      ? { action: 'history-selection', session_id: session.id, after: cursor, card_ids: null }
      : { action: 'history-cards', session_id: session.id, after: cursor };
    const cards = await this.run(() =>
      this.channel.save(input, (answer) => {
        const page = read_card_page(answer, selecting);
        if (page === null || page.remote !== remote || page.session !== session.id) return null;
        return cursor === null || page.cards.every((card) => card.id > cursor) ? page : null;
      }),
    );
    if (cards === null || this.session !== session) return;
    this.cards = cards;
    this.after = cursor;
    this.cardTrail = trail;
    this.preview = null;
    this.inspected = null;
    this.confirming = false;
  }

  /** Asks for the saved and current versions of a row. */
  async inspect(row: HistoryRow): Promise<void> {
    const session = this.session;
    const remote = this.page?.remote;
    if (session === null || remote === undefined || !this.canAct) return;
    this.preview = null;
    this.confirming = false;
    this.result = null;
    this.selectionResult = null;
    this.inspected = row;
    const preview = await this.run(() =>
      this.channel.save({ action: 'history-preview', session_id: session.id, card_id: row.id }, (answer) => {
        const preview = read_history_preview(answer);
        if (preview === null || preview.remote !== remote || preview.session !== session.id || preview.card_id !== row.id) return null;
        return preview.existed === row.existed && preview.deleted === row.deleted && preview.draft === row.draft ? preview : null;
      }),
    );
    if (preview !== null && this.inspected === row) this.preview = preview;
  }

  /** Goes back one step; false when there was none. */
  back(): boolean {
    if (this.confirming) this.confirming = false;
    else if (this.preview !== null || this.inspected !== null) {
      this.preview = null;
      this.inspected = null;
    } else if (this.reviewing) this.reviewing = false;
    else if (this.selecting) this.clearSelection();
    else if (this.session !== null) {
      this.session = null;
      this.cards = null;
    } else return false;
    this.problem = null;
    return true;
  }

  /** Enters selection mode and reloads the session's cards with their current state. */
  async startSelection(): Promise<void> {
    if (!this.page?.selection || this.session === null || !this.canAct) return;
    this.clearSelection();
    this.selecting = true;
    this.preview = null;
    this.inspected = null;
    await this.loadCards('first');
  }

  toggle(row: HistoryRow): void {
    if (Object.hasOwn(this.selected, row.id)) {
      const { [row.id]: _, ...rest } = this.selected;
      this.selected = rest;
    } else if (selectable(row) && Object.keys(this.selected).length < SELECTION_LIMIT) {
      this.selected = { ...this.selected, [row.id]: row };
    }
  }

  /** Every selectable row of the page is chosen. */
  get pageChosen(): boolean {
    const rows = (this.cards?.cards ?? []).filter(selectable);
    return rows.length > 0 && rows.every((row) => Object.hasOwn(this.selected, row.id));
  }

  /** Chooses every selectable row of the page (up to the limit), or, when all are, clears them. */
  togglePage(): void {
    const rows = (this.cards?.cards ?? []).filter(selectable);
    if (this.pageChosen) {
      const next = { ...this.selected };
      for (const row of rows) delete next[row.id];
      this.selected = next;
      return;
    }
    const next = { ...this.selected };
    for (const row of rows) {
      if (Object.keys(next).length >= SELECTION_LIMIT) break;
      next[row.id] = row;
    }
    this.selected = next;
  }

  /** Re-reads the current state of every chosen card and opens the review. */
  async reviewSelection(): Promise<void> {
    const session = this.session;
    const remote = this.page?.remote;
    if (session === null || remote === undefined || !this.selecting || !this.canAct) return;
    const ids = this.chosen.map((row) => row.id);
    if (ids.length === 0) return;
    const wanted = new Set(ids);
    const fresh: Record<string, HistoryRow> = {};
    let cursor: string | null = null;
    let failed = false;
    this.busy = true;
    this.problem = null;
    for (;;) {
      const after: string | null = cursor;
      const input: Query = { action: 'history-selection', session_id: session.id, after, card_ids: ids };
      const answer: Result<CardPage, HistoryProblem> = await this.channel.save(input, (value): CardPage | null => {
        const page = read_card_page(value, true, false);
        if (page === null || page.remote !== remote || page.session !== session.id) return null;
        const fits: boolean = page.cards.every(
          (card) => wanted.has(card.id) && (after === null || card.id > after) && !Object.hasOwn(fresh, card.id),
        );
        return fits && Object.keys(fresh).length + page.cards.length <= ids.length ? page : null;
      });
      if (this.closed) return;
      if (!answer.ok) {
        this.problem = answer.problem;
        failed = true;
        break;
      }
      for (const card of answer.value.cards) fresh[card.id] = card;
      cursor = answer.value.next;
      if (cursor === null) break;
    }
    this.busy = false;
    if (failed) {
      if (this.problem === 'unavailable') {
        this.reviewing = true;
        this.reviewPage = 0;
      }
      return;
    }
    const rows: Record<string, HistoryRow> = {};
    for (const id of ids) rows[id] = fresh[id] ?? { ...this.selected[id], current: null };
    this.selected = rows;
    this.reviewing = true;
    this.reviewPage = 0;
    if (!Object.values(rows).every(selectable)) this.problem = 'conflict';
  }

  /** Takes a row out of the reviewed selection; the review closes with none left. */
  deselect(id: string): void {
    if (!Object.hasOwn(this.selected, id)) return;
    const { [id]: _, ...rest } = this.selected;
    this.selected = rest;
    if (Object.keys(rest).length === 0) {
      this.reviewing = false;
      this.problem = null;
    }
    const pages = Math.max(1, Math.ceil(Object.keys(rest).length / REVIEW_PAGE));
    if (this.reviewPage >= pages) this.reviewPage = pages - 1;
  }

  async restoreSelection(): Promise<void> {
    if (!this.canRestoreSelection || this.session === null) return;
    const rows = this.chosen;
    const cards = rows.map((row) => ({
      card_id: row.id,
      base_revision: row.current!.revision,
      base_generation: row.current!.generation,
    }));
    this.pending = {
      kind: 'selection',
      request: { action: 'history-restore-selection', operation_id: this.uuid(), session_id: this.session.id, cards },
      rows,
    };
    await this.send();
  }

  /** Enters the confirmation step for the open preview. */
  confirm(): void {
    if (this.canRestorePreview) this.confirming = true;
  }

  async restoreOne(): Promise<void> {
    const preview = this.preview;
    if (!this.confirming || preview === null || !this.canRestorePreview) return;
    this.pending = {
      kind: 'one',
      request: {
        action: 'history-restore',
        session_id: preview.session,
        card_id: preview.card_id,
        operation_id: this.uuid(),
        base_revision: preview.current.revision,
        base_generation: preview.current.generation,
      },
      removes: removes(preview),
    };
    await this.send();
  }

  async retry(): Promise<void> {
    if (this.canRetry) await this.send();
  }

  private async send(): Promise<void> {
    const pending = this.pending;
    if (pending === null) return;
    const remote = this.page?.remote;
    if (pending.kind === 'one') {
      const request = pending.request;
      const answer = await this.run(() =>
        this.channel.save({ ...request }, (value) => {
          const result = read_restore(value);
          if (result === null || result.remote !== remote || result.operation_id !== request.operation_id) return null;
          if (result.card_id !== request.card_id) return null;
          return fits_request(result, pending.removes, request.base_revision, request.base_generation) ? result : null;
        }),
      );
      if (this.closed) return;
      if (answer !== null) {
        this.result = answer;
        this.pending = null;
        this.preview = null;
        this.inspected = null;
        this.confirming = false;
      } else if (DROPS.includes(this.problem)) {
        this.pending = null;
        this.confirming = false;
      }
    } else {
      const request = pending.request;
      const sent = new Map(request.cards.map((card) => [card.card_id, card]));
      const rows = new Map(pending.rows.map((row) => [row.id, row]));
      const answer = await this.run(() =>
        this.channel.save({ ...request, cards: request.cards.map((card) => ({ ...card })) }, (value) => {
          const result = read_selection_restore(value);
          if (result === null || result.remote !== remote || result.operation_id !== request.operation_id) return null;
          if (result.cards.length !== request.cards.length) return null;
          const fits = result.cards.every((card) => {
            const base = sent.get(card.card_id);
            const row = rows.get(card.card_id);
            return base !== undefined && row !== undefined && fits_request(card, removes(row), base.base_revision, base.base_generation);
          });
          return fits ? result : null;
        }),
      );
      if (this.closed) return;
      if (answer !== null) {
        this.selectionResult = answer;
        this.pending = null;
        this.selected = {};
        this.reviewing = false;
      } else if (DROPS.includes(this.problem)) {
        this.pending = null;
      }
    }
    if (this.pending === null && (this.result !== null || this.selectionResult !== null) && this.problem === null) {
      await this.load('first');
    }
  }

  close(): void {
    this.closed = true;
  }
}
