// The two sides of an access request as state the screens show: the requester's status of one
// link target with its request form, and the owner's queue of one shared deck with its decisions.
// A change that got no valid answer stays pending and is sent again unchanged, with the same id.
import type { LinkTarget } from '../lib/shared_link';
import {
  AccessChannel,
  parse_access_decision,
  parse_access_queue,
  parse_access_status,
  sendable_name,
  type AccessDecision,
  type AccessProblem,
  type AccessQueue,
  type AccessRequest,
  type AccessRole,
  type AccessSend,
  type AccessStatus,
} from './access_requests';

/** Problems after which a pending change is dropped: the service refused it for good. */
const DROPPING: ReadonlySet<AccessProblem> = new Set(['changed', 'invalid', 'limit', 'capacity']);
/** Problems a refresh reports as settled: nothing wrong, or nothing more to do here. */
const SETTLED: ReadonlySet<AccessProblem> = new Set(['gone', 'signedOut', 'denied']);

type Uuid = () => string;

type RequesterChange =
  | { kind: 'create'; request_id: string; display_name: string; disclose_identity: true }
  | { kind: 'withdraw'; request_id: string };

export class RequesterAccess {
  status = $state.raw<AccessStatus | null>(null);
  name = $state('');
  busy = $state(false);
  problem = $state<AccessProblem | null>(null);
  pending = $state.raw<RequesterChange | null>(null);
  confirmation = $state<'create' | 'withdraw' | null>(null);
  private closed = false;
  private readonly channel: AccessChannel;

  constructor(
    send: AccessSend,
    account: string,
    target: LinkTarget,
    name: string,
    private readonly uuid: Uuid = () => crypto.randomUUID(),
  ) {
    this.channel = AccessChannel.requester(send, account, target);
    this.name = name;
  }

  get locked(): boolean {
    return this.closed || this.busy || this.pending !== null;
  }

  get retryable(): boolean {
    return !this.closed && this.pending !== null && !this.busy && this.problem === 'unknown';
  }

  /** The status the screen shows: none once a confirmed withdrawal was followed by a problem. */
  get shown(): AccessStatus | null {
    return this.confirmation === 'withdraw' && this.problem !== null ? null : this.status;
  }

  /** The request form may be sent at `now`. */
  sendable(now: number): boolean {
    const status = this.shown;
    return (
      status !== null &&
      status.state !== 'member' &&
      status.state !== 'pending' &&
      !this.locked &&
      this.problem === null &&
      !waiting(status, now) &&
      sendable_name(this.name)
    );
  }

  async load(): Promise<void> {
    if (this.locked) return;
    this.busy = true;
    const answer = await this.channel.read('access-status', parse_access_status);
    this.busy = false;
    if (this.closed) return;
    if (!answer.ok) {
      this.problem = answer.problem;
    } else if (this.status !== null && answer.value.remote !== this.status.remote) {
      this.problem = 'unknown';
    } else {
      this.status = answer.value;
      this.problem = null;
    }
  }

  async request(now: number): Promise<void> {
    if (!this.sendable(now)) return;
    this.pending = { kind: 'create', request_id: this.uuid(), display_name: this.name, disclose_identity: true };
    this.confirmation = null;
    await this.send();
  }

  async withdraw(): Promise<void> {
    if (this.locked || this.problem !== null || this.status?.state !== 'pending') return;
    this.pending = { kind: 'withdraw', request_id: (this.status as AccessRequest).id };
    await this.send();
  }

  async retry(): Promise<void> {
    if (this.retryable) await this.send();
  }

  /** Loads again when sharing changed; tells whether the result is settled (no problem, or one
   * that another load would not mend). */
  async refresh(): Promise<boolean> {
    if (this.locked) return false;
    await this.load();
    return this.problem === null || SETTLED.has(this.problem);
  }

  close(): void {
    this.closed = true;
  }

  private async send(): Promise<void> {
    const change = this.pending;
    if (change === null) return;
    this.busy = true;
    const answer =
      change.kind === 'create'
        ? await this.channel.change(
            'access-create',
            { request_id: change.request_id, display_name: change.display_name, disclose_identity: true },
            parse_access_status,
          )
        : await this.channel.change('access-withdraw', { request_id: change.request_id }, (value) => {
            const decision = parse_access_decision(value);
            return decision?.state === 'withdrawn' && decision.request_id === change.request_id ? decision : null;
          });
    this.busy = false;
    if (this.closed) return;
    if (!answer.ok) {
      this.problem = answer.problem;
      if (DROPPING.has(answer.problem)) this.pending = null;
      return;
    }
    if (answer.value.remote !== this.status?.remote) {
      this.problem = 'unknown';
      return;
    }
    this.pending = null;
    this.problem = null;
    this.confirmation = change.kind;
    if (change.kind === 'create') this.status = answer.value as AccessStatus;
    await this.load();
  }
}

/** The time before which a declined or withdrawn request may not be sent again, when it lies after `now`. */
export function waiting(status: AccessStatus | null, now: number): number | null {
  const retry = status !== null && 'retry_at' in status ? status.retry_at : null;
  return retry !== null && retry > now ? retry : null;
}

export class OwnerAccess {
  queue = $state.raw<AccessQueue | null>(null);
  selected = $state.raw<AccessRequest | null>(null);
  role = $state<AccessRole>('study');
  pending = $state.raw<{ request_id: string; role: AccessRole | null } | null>(null);
  busy = $state(false);
  problem = $state<AccessProblem | null>(null);
  receipt = $state.raw<AccessDecision | null>(null);
  private closed = false;
  private readonly channel: AccessChannel;
  private incoming: string | null = null;

  constructor(
    send: AccessSend,
    account: string,
    deck: string,
    private readonly remote: string,
  ) {
    this.channel = AccessChannel.owner(send, account, deck, remote);
  }

  get locked(): boolean {
    return this.closed || this.busy || this.pending !== null;
  }

  get retryable(): boolean {
    return !this.closed && this.pending !== null && !this.busy && this.problem === 'unknown';
  }

  async load(): Promise<void> {
    if (this.locked) return;
    this.busy = true;
    const answer = await this.channel.read('access-queue', parse_access_queue);
    this.busy = false;
    if (this.closed) return;
    if (!answer.ok) {
      this.problem = answer.problem;
    } else if (answer.value.remote !== this.remote) {
      this.problem = 'unknown';
    } else {
      this.queue = answer.value;
      this.problem = null;
      this.selected = null;
    }
  }

  select(id: string): void {
    if (this.locked || this.problem !== null) return;
    const request = this.queue?.requests.find((entry) => entry.id === id);
    if (request === undefined) return;
    this.selected = { ...request };
    this.role = 'study';
    this.receipt = null;
  }

  back(): void {
    if (this.locked) return;
    this.selected = null;
    this.problem = null;
  }

  /** Approves the selected request with the chosen role, or declines it. */
  async decide(approve: boolean): Promise<void> {
    if (this.locked || this.problem !== null || this.selected === null) return;
    this.pending = { request_id: this.selected.id, role: approve ? this.role : null };
    await this.send();
  }

  async retry(): Promise<void> {
    if (this.retryable) await this.send();
  }

  /** The share panel's list of pending requests changed: the queue is read again when that list
   * differs in content from the last one seen and nothing is selected or under way. */
  async incomingChanged(requests: unknown): Promise<void> {
    const content = JSON.stringify(requests ?? null);
    if (content === this.incoming) return;
    const first = this.incoming === null;
    this.incoming = content;
    if (!first && this.selected === null && !this.locked) await this.load();
  }

  close(): void {
    this.closed = true;
  }

  private async send(): Promise<void> {
    const decision = this.pending;
    if (decision === null) return;
    this.busy = true;
    const answer = await this.channel.change('access-decide', { ...decision }, (value) => {
      const parsed = parse_access_decision(value);
      const state = decision.role === null ? 'declined' : 'approved';
      return parsed !== null &&
        parsed.remote === this.remote &&
        parsed.request_id === decision.request_id &&
        parsed.state === state &&
        parsed.role === decision.role
        ? parsed
        : null;
    });
    this.busy = false;
    if (this.closed) return;
    if (!answer.ok) {
      this.problem = answer.problem;
      if (DROPPING.has(answer.problem)) this.pending = null;
      return;
    }
    this.receipt = answer.value;
    this.pending = null;
    this.selected = null;
    this.problem = null;
    await this.load();
  }
}
