// The people who joined a shared deck by its study link, and the removal of their link-based
// access. Only members whose access comes from the link alone can be chosen; a removal is sent
// once with an operation id and is shown as done only when its receipt matches the request.
import { is_name, is_revision, length_of, record, type LinkChannel, type LinkProblem } from './study_link';
import { Cooling } from './study_link_section.svelte';

export const MOST_MEMBERS = 100;

export interface LinkMember {
  user: string;
  grant: string;
  name: string;
  role: 'owner' | 'edit' | 'study';
  independent: boolean;
}

export interface MemberReview {
  revision: number;
  members: LinkMember[];
}

export interface Target {
  user: string;
  grant: string;
}

export interface RemovalRequest {
  operation_id: string;
  base_revision: number;
  targets: Target[];
}

export interface RemovalReceipt {
  operation_id: string;
  revision: number;
  removed: string[];
  kept: string[];
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const ROLES = new Set(['owner', 'edit', 'study']);

function is_user(value: unknown): value is string {
  return typeof value === 'string' && value !== '' && length_of(value) <= 128;
}

function check_member(value: unknown): LinkMember | null {
  const member = record(value);
  if (member === null || !is_user(member.user) || !is_name(member.name)) return null;
  if (typeof member.grant !== 'string' || !UUID.test(member.grant)) return null;
  if (typeof member.role !== 'string' || !ROLES.has(member.role) || typeof member.independent !== 'boolean') return null;
  return {
    user: member.user,
    grant: member.grant,
    name: member.name,
    role: member.role as LinkMember['role'],
    independent: member.independent,
  };
}

export function check_review(value: unknown): MemberReview | null {
  const review = record(value);
  if (review === null || !is_revision(review.revision)) return null;
  if (!Array.isArray(review.members) || review.members.length > MOST_MEMBERS) return null;
  const members: LinkMember[] = [];
  for (const entry of review.members) {
    const member = check_member(entry);
    if (member === null) return null;
    members.push(member);
  }
  const distinct = (key: 'user' | 'grant') => new Set(members.map((member) => member[key])).size === members.length;
  return distinct('user') && distinct('grant') ? { revision: review.revision, members } : null;
}

/** A receipt that answers exactly this request: its operation, the next revision, and each target
 * once, either removed or kept. */
export function check_receipt(value: unknown, request: RemovalRequest): RemovalReceipt | null {
  const receipt = record(value);
  if (receipt === null || receipt.operation_id !== request.operation_id) return null;
  if (!is_revision(receipt.revision) || receipt.revision !== request.base_revision + 1) return null;
  const { removed, kept } = receipt;
  if (!Array.isArray(removed) || !Array.isArray(kept)) return null;
  const all = [...removed, ...kept];
  const targets = new Set(request.targets.map((target) => target.user));
  if (all.length !== request.targets.length || new Set(all).size !== all.length) return null;
  if (!all.every((user) => is_user(user) && targets.has(user))) return null;
  return { operation_id: request.operation_id, revision: receipt.revision, removed, kept };
}

/** Whether a member's access comes from the link alone, so it can be removed here. */
export function choosable(member: LinkMember): boolean {
  return !member.independent && member.role === 'study';
}

export class LinkMembersScreen {
  review = $state.raw<MemberReview | null>(null);
  selected = $state.raw<string[]>([]);
  confirming = $state(false);
  busy = $state(false);
  pending = $state.raw<RemovalRequest | null>(null);
  receipt = $state.raw<RemovalReceipt | null>(null);
  problem = $state<LinkProblem | null>(null);
  closed = $state(false);
  readonly cooling = new Cooling();

  constructor(
    private readonly channel: LinkChannel,
    private readonly uuid: () => string = () => crypto.randomUUID(),
  ) {}

  get locked(): boolean {
    return this.closed || this.busy || this.pending !== null || this.cooling.on;
  }

  get can_retry(): boolean {
    return !this.closed && !this.busy && this.pending !== null && !this.cooling.on;
  }

  /** The review's members that are chosen, in the review's order. */
  get chosen(): LinkMember[] {
    return (this.review?.members ?? []).filter((member) => this.selected.includes(member.user));
  }

  async load(): Promise<void> {
    if (this.locked) return;
    this.busy = true;
    const outcome = await this.channel.members(check_review);
    if (this.closed) return;
    this.busy = false;
    if (!outcome.ok) {
      this.fail(outcome.problem, outcome.wait);
      return;
    }
    this.review = outcome.value;
    this.selected = [];
    this.confirming = false;
    this.receipt = null;
    this.problem = null;
  }

  select(member: LinkMember): void {
    if (this.locked || this.problem !== null || this.confirming || this.receipt !== null || !choosable(member)) return;
    this.selected = this.selected.includes(member.user)
      ? this.selected.filter((user) => user !== member.user)
      : [...this.selected, member.user];
  }

  review_selection(): void {
    if (this.locked || this.problem !== null || this.chosen.length === 0) return;
    this.confirming = true;
  }

  back(): void {
    if (!this.locked) this.confirming = false;
  }

  async remove(): Promise<void> {
    const chosen = this.chosen;
    if (!this.confirming || this.review === null || chosen.length === 0 || this.receipt !== null) return;
    if (this.locked || this.problem !== null) return;
    this.pending = {
      operation_id: this.uuid(),
      base_revision: this.review.revision,
      targets: chosen.map((member) => ({ user: member.user, grant: member.grant })),
    };
    await this.send();
  }

  async retry(): Promise<void> {
    if (this.can_retry) await this.send();
  }

  private async send(): Promise<void> {
    const request = this.pending;
    if (request === null) return;
    this.busy = true;
    const outcome = await this.channel.remove({ ...request }, (answer) => check_receipt(answer, request));
    if (this.closed) return;
    this.busy = false;
    if (!outcome.ok) {
      if (outcome.problem !== 'unknown' && outcome.problem !== 'limit') this.pending = null;
      this.fail(outcome.problem, outcome.wait);
      return;
    }
    this.receipt = outcome.value;
    this.pending = null;
    this.problem = null;
    this.confirming = false;
  }

  private fail(problem: LinkProblem, wait: number | null): void {
    this.problem = problem;
    if (problem === 'limit') this.cooling.start(wait);
  }

  close(): void {
    this.closed = true;
    this.cooling.stop();
  }
}
