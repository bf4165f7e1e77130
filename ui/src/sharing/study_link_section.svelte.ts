// The study link section's state: the confirmed link state, the preview being prepared, the
// change being sent and the problem of the last request. A change that got no valid answer stays
// pending and is sent again, unchanged, on "Check my change"; a rate limit locks the section until
// the service's wait is over.
import { cooling_ms, type ChangeKind, type LinkChannel, type LinkProblem, type LinkState, type Outcome, type Prepared } from './study_link';

export const MOST_SAMPLES = 3;

export interface PendingChange {
  kind: ChangeKind;
  input: Record<string, unknown>;
}

/** A rate limit's lock with its own timer; a new limit restarts it. */
export class Cooling {
  on = $state(false);
  private timer: ReturnType<typeof setTimeout> | null = null;

  start(wait: number | null): void {
    this.stop();
    this.on = true;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.on = false;
    }, cooling_ms(wait));
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.on = false;
  }
}

export class StudyLinkSection {
  state = $state.raw<LinkState | null>(null);
  prepared = $state.raw<Prepared | null>(null);
  selected = $state.raw<string[]>([]);
  consent = $state(false);
  editing = $state(false);
  confirming = $state<'reset' | 'stop' | null>(null);
  busy = $state(false);
  problem = $state<LinkProblem | null>(null);
  pending = $state.raw<PendingChange | null>(null);
  confirmed = $state<ChangeKind | null>(null);
  closed = $state(false);
  readonly cooling = new Cooling();

  constructor(
    private readonly channel: LinkChannel,
    private readonly origin: string,
    private readonly uuid: () => string = () => crypto.randomUUID(),
  ) {}

  get locked(): boolean {
    return this.closed || this.busy || this.pending !== null || this.cooling.on;
  }

  get can_retry(): boolean {
    return !this.closed && this.pending !== null && !this.busy && !this.cooling.on;
  }

  /** Runs one request unless the section closes meanwhile; answers after closing are dropped. */
  private async run<T>(request: () => Promise<Outcome<T>>): Promise<Outcome<T> | null> {
    this.busy = true;
    const outcome = await request();
    if (this.closed) return null;
    this.busy = false;
    if (!outcome.ok && outcome.problem === 'limit') this.cooling.start(outcome.wait);
    return outcome;
  }

  async load(): Promise<void> {
    if (this.locked) return;
    const outcome = await this.run(() => this.channel.read(this.origin));
    if (outcome === null) return;
    if (!outcome.ok) {
      this.problem = outcome.problem;
      return;
    }
    this.state = outcome.value;
    this.problem = null;
    this.prepared = null;
    this.consent = false;
    this.editing = false;
    this.confirming = null;
    this.confirmed = null;
  }

  edit(): void {
    if (this.locked || this.problem !== null || this.state === null) return;
    this.selected = [];
    this.prepared = null;
    this.consent = false;
    this.confirmed = null;
    this.confirming = null;
    this.editing = true;
  }

  select(id: string): void {
    if (!this.editing || this.prepared !== null || this.locked) return;
    if (this.selected.includes(id)) this.selected = this.selected.filter((chosen) => chosen !== id);
    else if (this.selected.length < MOST_SAMPLES) this.selected = [...this.selected, id];
  }

  back(): void {
    if (this.locked) return;
    if (this.prepared !== null) this.prepared = null;
    else this.editing = false;
    this.consent = false;
    this.confirming = null;
  }

  async prepare(): Promise<void> {
    if (!this.editing || this.state === null || this.prepared !== null || this.problem !== null || this.locked) return;
    const chosen = [...this.selected];
    const outcome = await this.run(() => this.channel.prepare(chosen));
    if (outcome === null) return;
    if (!outcome.ok) {
      this.problem = outcome.problem;
      return;
    }
    const ids = outcome.value.preview.cards.map((card) => card.id);
    if (ids.length !== chosen.length || ids.some((id, index) => id !== chosen[index])) {
      this.problem = 'unknown';
      return;
    }
    this.prepared = outcome.value;
    this.consent = false;
  }

  confirm(kind: 'reset' | 'stop'): void {
    if (this.state?.enabled !== true || this.problem !== null || this.locked) return;
    this.editing = false;
    this.prepared = null;
    this.consent = false;
    this.confirmed = null;
    this.confirming = kind;
  }

  async change(kind: ChangeKind): Promise<void> {
    if (this.locked || this.problem !== null || this.state === null) return;
    const input: Record<string, unknown> = { operation_id: this.uuid(), base_revision: this.state.revision };
    if (kind === 'publish') {
      if (this.prepared === null || !this.consent) return;
      input.source_revision = this.prepared.source_revision;
      input.preview_hash = this.prepared.preview_hash;
      input.card_ids = this.prepared.preview.cards.map((card) => card.id);
      input.publish_preview = true;
    } else if (this.confirming !== kind) {
      return;
    }
    this.pending = { kind, input };
    await this.send();
  }

  async retry(): Promise<void> {
    if (this.can_retry) await this.send();
  }

  private async send(): Promise<void> {
    const change = this.pending;
    if (change === null) return;
    const outcome = await this.run(() => this.channel.change(change.kind, change.input, this.origin));
    if (outcome === null) return;
    if (outcome.ok && outcome.value.applied_revision === (change.input.base_revision as number) + 1) {
      this.state = outcome.value;
      this.confirmed = change.kind;
      this.pending = null;
      this.problem = null;
      this.editing = false;
      this.prepared = null;
      this.consent = false;
      this.confirming = null;
      return;
    }
    const problem = outcome.ok ? 'unknown' : outcome.problem;
    if (problem !== 'unknown' && problem !== 'limit') this.pending = null;
    this.problem = problem;
  }

  close(): void {
    this.closed = true;
    this.cooling.stop();
  }
}
