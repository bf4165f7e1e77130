// The editor of a shared deck's card order: one card moved before another (or to the end) at a
// time, each move carrying the revision it was based on and the order it should produce; a move
// whose answer was lost stays pending and is sent again exactly as it was.
import { ScopedChannel, problem_of, server_code, type Problem } from './scoped_channel';

export interface CardOrder {
  revision: number;
  cards: string[];
}

export interface MoveRequest {
  operation_id: string;
  base_revision: number;
  card_id: string;
  before: string | null;
}

export interface OrderBackend {
  sharedOrder(deck: string): Promise<unknown>;
  moveSharedCard(deck: string, fields: Record<string, unknown>): Promise<unknown>;
}

const CARD_ID = /^[a-z0-9][a-z0-9-]{0,63}$/;
const MAX_CARDS = 10_000;

/** A card order as the service answers it, or null when it breaks the order rules. */
export function read_order(answer: unknown): (CardOrder & { refreshing: boolean }) | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { revision, cards, refreshing } = answer as Record<string, unknown>;
  if (typeof revision !== 'number' || !Number.isSafeInteger(revision) || revision <= 0) return null;
  if (!Array.isArray(cards) || cards.length > MAX_CARDS) return null;
  if (!cards.every((id) => typeof id === 'string' && CARD_ID.test(id))) return null;
  if (new Set(cards).size !== cards.length) return null;
  return { revision, cards: cards as string[], refreshing: refreshing === true };
}

/** The order after moving `card` before `before` (null: to the end), or null when either is not
 * in the order. */
export function expected_order(cards: readonly string[], card: string, before: string | null): string[] | null {
  if (!cards.includes(card) || (before !== null && !cards.includes(before))) return null;
  if (before === card) return [...cards];
  const rest = cards.filter((id) => id !== card);
  const at = before === null ? rest.length : rest.indexOf(before);
  return [...rest.slice(0, at), card, ...rest.slice(at)];
}

function same(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, index) => id === b[index]);
}

/** A failed move: an order conflict is a conflict; any other refusal the service names is not one
 * the learner can resolve by reviewing the order. */
function move_problem(failure: unknown): Problem {
  const problem = problem_of(failure);
  const code = server_code(failure as { data?: unknown });
  if (code === 'ORDER_CONFLICT') return 'conflict';
  return code !== null && problem === 'conflict' ? 'invalid' : problem;
}

const LOCKING: ReadonlySet<Problem> = new Set(['conflict', 'denied', 'gone', 'signed-out', 'invalid']);

export class OrderEditor {
  base = $state<CardOrder | null>(null);
  card = $state<string | null>(null);
  before = $state<string | null>(null);
  busy = $state(false);
  problem = $state<Problem | null>(null);
  latest = $state<CardOrder | null>(null);
  pending = $state<{ request: MoveRequest; expected: string[] } | null>(null);
  saved = $state(false);
  changedAgain = $state(false);
  refreshing = $state(false);
  private closed = false;
  private readonly channel: ScopedChannel;

  constructor(
    backend: OrderBackend,
    deck: string,
    private readonly uuid: () => string = () => crypto.randomUUID(),
  ) {
    this.channel = new ScopedChannel(
      () => backend.sharedOrder(deck),
      (input) => backend.moveSharedCard(deck, input),
      move_problem,
    );
  }

  get locked(): boolean {
    return (
      this.busy ||
      this.pending !== null ||
      this.latest !== null ||
      (this.problem !== null && LOCKING.has(this.problem)) ||
      this.closed
    );
  }

  /** The order the chosen move would produce, or null when it is impossible. */
  get expected(): string[] | null {
    if (this.base === null || this.card === null) return null;
    return expected_order(this.base.cards, this.card, this.before);
  }

  get changed(): boolean {
    const expected = this.expected;
    return expected !== null && this.base !== null && !same(expected, this.base.cards);
  }

  get ready(): boolean {
    return (
      !this.busy &&
      !this.closed &&
      this.latest === null &&
      this.base !== null &&
      !(this.problem !== null && LOCKING.has(this.problem)) &&
      (this.pending !== null || this.changed)
    );
  }

  select(card: string, before: string | null): void {
    if (this.locked || this.base === null || expected_order(this.base.cards, card, before) === null) return;
    this.card = card;
    this.before = before;
    this.saved = false;
    this.changedAgain = false;
    this.problem = null;
  }

  async open(): Promise<void> {
    if (this.base !== null || this.busy) return;
    this.busy = true;
    const read = await this.channel.read(read_order);
    this.busy = false;
    if (this.closed) return;
    if (read.ok) this.base = { revision: read.value.revision, cards: read.value.cards };
    else this.problem = read.problem;
  }

  async save(): Promise<void> {
    if (!this.ready || this.base === null) return;
    let pending = this.pending;
    if (pending === null) {
      const expected = this.expected;
      if (expected === null || this.card === null) return;
      pending = {
        request: { operation_id: this.uuid(), base_revision: this.base.revision, card_id: this.card, before: this.before },
        expected,
      };
    }
    this.pending = pending;
    this.busy = true;
    this.problem = null;
    const answer = await this.channel.save({ ...pending.request }, read_order);
    this.busy = false;
    if (this.closed) return;
    if (answer.ok) {
      if (answer.value.revision <= pending.request.base_revision) {
        // Not the order after this move: it may still be applied, so the same move stays pending.
        this.problem = 'unknown';
        return;
      }
      this.changedAgain = !same(answer.value.cards, pending.expected);
      this.base = { revision: answer.value.revision, cards: answer.value.cards };
      this.refreshing = answer.value.refreshing;
      this.pending = null;
      this.card = null;
      this.before = null;
      this.saved = true;
      return;
    }
    this.problem = answer.problem;
    if (answer.problem !== 'conflict') return;
    this.pending = null;
    await this.loadConflict();
  }

  /** Reads the latest order after a conflict, keeping it when it is valid and not older. */
  async loadConflict(): Promise<void> {
    if (this.problem !== 'conflict' || this.latest !== null || this.busy) return;
    this.busy = true;
    const read = await this.channel.read(read_order);
    this.busy = false;
    if (this.closed) return;
    if (read.ok) {
      if (this.base === null || read.value.revision >= this.base.revision) {
        this.latest = { revision: read.value.revision, cards: read.value.cards };
      }
    } else if (read.problem === 'denied' || read.problem === 'gone' || read.problem === 'signed-out') {
      this.problem = read.problem;
    }
  }

  acceptLatest(): void {
    if (this.latest === null) return;
    this.base = this.latest;
    this.latest = null;
    this.problem = null;
    this.card = null;
    this.before = null;
  }

  close(): void {
    this.closed = true;
  }
}
