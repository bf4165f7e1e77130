// The state of the deleted-cards dialog: pages of recoverable copies, the preview of one, restoring
// it for everyone and, for owners, deleting copies permanently. Every change carries a fresh
// operation id; a change whose answer was lost stays pending and is sent again unchanged.
import { problem_of, ScopedChannel, server_code, type Problem, type Result } from '../review/scoped_channel';
import { normalize_error } from '../lib/backend';
import {
  read_trash_change,
  read_trash_collection,
  read_trash_page,
  read_trash_preview,
  type TrashEntry,
  type TrashPage,
  type TrashPreview,
  type TrashRow,
} from './trash';

export type TrashProblem = Problem | 'unavailable' | 'capacity';

export interface TrashBackend {
  sharedTrash(deck: string, query: Record<string, unknown>): Promise<unknown>;
  sharedTrashPreview(deck: string, query: Record<string, unknown>, card: { id: string; revision: unknown }): Promise<unknown>;
  sharedTrashSelection(deck: string, query: Record<string, unknown>): Promise<unknown>;
  changeSharedTrash(deck: string, query: Record<string, unknown>, change: Record<string, unknown> & { kind: string }): Promise<unknown>;
}

export interface TrashReview {
  cards: TrashEntry[];
  more: boolean;
  earliest: number;
  latest: number;
  /** When one card is reviewed from its preview: the card's preview text in the card's language,
   * else its id, in none. */
  single: { text: string; lang: string | null } | null;
}

type Change =
  | { action: 'trash-restore'; operation_id: string; card_id: string; base_revision: number }
  | { action: 'trash-purge'; operation_id: string; cards: TrashEntry[] };

export type TrashResult = 'restored' | 'refreshing' | 'changed-again' | 'purged';

/** The problem of a failed trash request: a change that met other changes is a conflict. */
export function trash_problem(failure: unknown): Problem {
  return server_code(normalize_error(failure)) === 'TRASH_CHANGED' ? 'conflict' : problem_of(failure);
}

const ENDED: (TrashProblem | null)[] = ['denied', 'gone', 'signed-out'];

export class TrashDialog {
  page = $state<TrashPage | null>(null);
  before = $state<string | null>(null);
  trail = $state<(string | null)[]>([]);
  selected = $state<TrashRow | null>(null);
  preview = $state<TrashPreview | null>(null);
  review = $state<TrashReview | null>(null);
  pending = $state<Change | null>(null);
  busy = $state(false);
  problem = $state<TrashProblem | null>(null);
  result = $state<TrashResult | null>(null);
  closed = $state(false);
  private readonly channel: ScopedChannel;

  constructor(
    backend: TrashBackend,
    deck: string,
    private readonly uuid: () => string = () => crypto.randomUUID(),
  ) {
    this.channel = new ScopedChannel(
      () => backend.sharedTrash(deck, { before: null }),
      (input) => {
        const { action, ...query } = input;
        if (action === 'trash-read') return backend.sharedTrash(deck, query);
        if (action === 'trash-selection') return backend.sharedTrashSelection(deck, query);
        if (action === 'trash-preview') {
          const { card_id, base_revision, ...scope } = query;
          return backend.sharedTrashPreview(deck, scope, { id: card_id as string, revision: base_revision });
        }
        const kind = action === 'trash-restore' ? 'restore' : 'purge';
        const { remote, context, ...change } = query;
        return backend.changeSharedTrash(deck, { remote, context }, { kind, ...change });
      },
      trash_problem,
    );
  }

  get owner(): boolean {
    return this.page?.role === 'owner';
  }

  get locked(): boolean {
    return (
      this.closed ||
      this.busy ||
      this.pending !== null ||
      ['denied', 'gone', 'signed-out', 'invalid', 'conflict'].includes(this.problem ?? '')
    );
  }

  get canRetry(): boolean {
    return this.pending !== null && !this.busy && !this.closed && ['unknown', 'wait', 'failed'].includes(this.problem ?? '');
  }

  get canAct(): boolean {
    return this.pending === null && !this.busy && !ENDED.includes(this.problem);
  }

  /** Sends one request and keeps its checked answer; null when it failed (the problem is set). */
  private async run<T>(send: () => Promise<Result<T>>): Promise<T | null> {
    this.busy = true;
    this.problem = null;
    const answer = await send();
    if (this.closed) return null;
    this.busy = false;
    if (answer.ok) return answer.value;
    this.problem = answer.problem;
    return null;
  }

  private request<T>(input: Record<string, unknown>, parse: (answer: unknown) => T | null): Promise<Result<T>> {
    return this.channel.identity === null && input.action === 'trash-read' && input.before === null
      ? this.channel.read(parse)
      : this.channel.save(input, parse);
  }

  /** Loads the first page, the next one or the previous one. */
  async load(step: 'first' | 'next' | 'previous' = 'first'): Promise<void> {
    if (this.busy || this.pending !== null || this.closed || ENDED.includes(this.problem)) return;
    if (step === 'next' && !this.page?.next) return;
    if (step === 'previous' && this.trail.length === 0) return;
    const cursor = step === 'first' ? null : step === 'next' ? this.page!.next : this.trail.at(-1)!;
    const shown = this.page?.remote ?? null;
    const page = await this.run(() =>
      this.request({ action: 'trash-read', before: cursor }, (answer) => {
        const page = read_trash_page(answer);
        if (page === null || (shown !== null && page.remote !== shown)) return null;
        return page.next !== null && page.next === cursor ? null : page;
      }),
    );
    if (page === null) return;
    if (step === 'first') this.trail = [];
    else if (step === 'next') this.trail = [...this.trail, this.before];
    else this.trail = this.trail.slice(0, -1);
    this.page = page;
    this.before = cursor;
    this.selected = null;
    this.preview = null;
    this.review = null;
  }

  /** Selects a row of the page and asks for its preview. */
  async inspect(row: TrashRow): Promise<void> {
    if (this.locked || this.review !== null) return;
    if (!this.page?.cards.some((card) => card.id === row.id && card.revision === row.revision)) return;
    this.selected = row;
    this.preview = null;
    this.result = null;
    const remote = this.page.remote;
    const preview = await this.run(() =>
      this.channel.save({ action: 'trash-preview', card_id: row.id, base_revision: row.revision }, (answer) => {
        const preview = read_trash_preview(answer, row);
        return preview !== null && preview.remote === remote ? preview : null;
      }),
    );
    if (preview !== null && this.selected === row) this.preview = preview;
  }

  /** Leaves the selected card for the list. */
  back(): void {
    this.selected = null;
    this.preview = null;
  }

  async restore(): Promise<void> {
    if (this.locked || this.selected === null || this.preview === null || this.review !== null) return;
    this.pending = {
      action: 'trash-restore',
      operation_id: this.uuid(),
      card_id: this.selected.id,
      base_revision: this.selected.revision,
    };
    await this.send();
  }

  /** Opens the review of permanently deleting the previewed card. */
  reviewOne(): void {
    if (!this.owner || this.locked || this.selected === null || this.preview === null) return;
    const row = this.selected;
    this.review = {
      cards: [{ id: row.id, revision: row.revision }],
      more: false,
      earliest: row.expires_at,
      latest: row.expires_at,
      single: row.preview ? { text: row.preview, lang: this.preview.language } : { text: row.id, lang: null },
    };
  }

  /** Asks for every recoverable copy and opens the review of deleting them permanently. */
  async reviewAll(): Promise<void> {
    if (!this.owner || this.locked || this.selected !== null || this.review !== null || !this.page?.usage.cards) return;
    const remote = this.page.remote;
    const collection = await this.run(() =>
      this.channel.save({ action: 'trash-selection' }, (answer) => {
        const collection = read_trash_collection(answer);
        return collection !== null && collection.remote === remote ? collection : null;
      }),
    );
    if (collection === null) return;
    if (collection.cards.length === 0) {
      this.problem = 'conflict';
      return;
    }
    this.review = {
      cards: collection.cards,
      more: collection.more,
      earliest: collection.earliest!,
      latest: collection.latest!,
      single: null,
    };
  }

  closeReview(): void {
    if (!this.locked) this.review = null;
  }

  async purge(): Promise<void> {
    if (this.locked || this.review === null) return;
    this.pending = { action: 'trash-purge', operation_id: this.uuid(), cards: this.review.cards };
    await this.send();
  }

  async retry(): Promise<void> {
    if (this.canRetry) await this.send();
  }

  private async send(): Promise<void> {
    const change = this.pending;
    if (change === null) return;
    this.result = null;
    const answer = await this.run(() => this.channel.save({ ...change }, read_trash_change));
    if (this.closed) return;
    if (answer !== null) {
      this.result =
        change.action === 'trash-purge'
          ? 'purged'
          : !answer.cards.includes(change.card_id)
            ? 'changed-again'
            : answer.refreshing
              ? 'refreshing'
              : 'restored';
      this.pending = null;
      this.selected = null;
      this.preview = null;
      this.review = null;
    }
    if (this.problem === 'conflict' || this.problem === 'invalid') this.pending = null;
    if (this.result !== null) await this.load('first');
  }

  close(): void {
    this.closed = true;
  }
}
