// One card of a shared deck edited live: a local Yjs document mirroring the service's document.
// Every local change is stored on the device before it is sent; refusals and generation changes
// rebuild the document from the service's state and keep the learner's differing text as drafts.
import * as Y from 'yjs';
import { registerInstance, type HeldInstance } from './instance';
import { PresencePacer, realScheduler, type Caret, type Scheduler } from './presence';
import {
  DraftsFull,
  GenerationMismatch,
  LiveSaveFailed,
  fieldKey,
  type CommandIntent,
  type CommandRecord,
  type DocumentKey,
  type DocumentRecord,
  type Draft,
  type DraftInput,
  type FieldAddress,
  type LiveStore,
  type PendingValue,
  type RebuildWhy,
  type Seed,
} from './store';
import { fits, replaceText } from './text_change';
import {
  LiveUnavailable,
  type Common,
  type Lease,
  type LiveTransport,
  type Metadata,
  type Participant,
  type Watcher,
} from './transport';
import { compareRevisions } from './values';

export type EndedReason =
  | 'instance-limit'
  | 'signed-out'
  | 'wrong-account'
  | 'access-removed'
  | 'update-required'
  | 'unknown-instance'
  | 'replica-limit'
  | 'source-changed';

export type CardStatus =
  | { state: 'opening' }
  | { state: 'live' }
  | { state: 'waiting'; reason: 'offline' | 'busy' | 'elsewhere' }
  | { state: 'rebuilding' }
  | { state: 'ended'; reason: EndedReason }
  | { state: 'blocked'; reason: 'storage' | 'drafts-full' }
  | { state: 'closed' };

export interface CardMeta {
  generation: string;
  revision: string;
  structureRevision: string;
  registry: unknown;
  draft: boolean;
}

export interface CardSnapshot {
  status: CardStatus;
  editable: boolean;
  saving: number;
  unsent: number;
  commands: number;
  pending: number;
  held: PendingValue[];
  drafts: Draft[];
  epoch: number;
  revision: string | null;
  meta: CardMeta | null;
}

export type CommandResult =
  | { status: 'committed'; changed: boolean; row?: string; leaf?: string }
  | { status: 'refused'; code: string }
  | { status: 'unresolved' }
  | { status: 'stale' }
  | { status: 'kept' }
  | { status: 'not-taken'; reason: 'not-live' | 'busy' };

export interface Limits {
  compactRows: number;
  unsentBytes: number;
  earlyPushes: number;
}

export interface CardOptions {
  store: LiveStore;
  transport: LiveTransport;
  instance: HeldInstance;
  document: string;
  scheduler?: Scheduler;
  random?: () => number;
  limits?: Partial<Limits>;
  now?: () => number;
  uuid?: () => string;
}

const EARLY_PUSH_BYTES = 1048576;
const BATCH_BYTES = 60000;
const MOST_AUTOMATIC_REBUILDS = 8;
const EMPTY_VECTOR = Y.encodeStateVector(new Y.Doc());

interface Row {
  seq: number | null;
  kind: 'local' | 'remote';
  bytes: Uint8Array;
  revision: string | null;
  draft: Draft['id'] | null;
}

interface QueuedCommand {
  operation: string;
  intent: CommandIntent;
  base: string;
  record: CommandRecord | null;
  sent: boolean;
  settle: ((result: CommandResult) => void) | null;
}

interface Batch {
  rows: Row[];
  update: Uint8Array;
  operation: string;
  prefix: boolean;
  draft: Draft['id'] | null;
}

type Origin = 'load' | 'server' | 'push' | { draft: Draft['id'] } | { field: FieldAddress } | null;

const isStoreBlock = (error: unknown) => !(error instanceof GenerationMismatch);

/** Whether the service has the row: its own rows, and the local ones it answered a revision for. */
export function isConfirmed(row: { kind: 'local' | 'remote'; revision: string | null }): boolean {
  return row.kind === 'remote' || row.revision !== null;
}

/** The shared texts of `full` that differ from `confirmed`, by leaf, with both texts (a text
 * `confirmed` does not have reads as empty). */
export function changedTexts(full: Y.Doc, confirmed: Y.Doc): Map<string, { mine: string; confirmed: string }> {
  const changed = new Map<string, { mine: string; confirmed: string }>();
  for (const leaf of full.share.keys()) {
    const mine = full.getText(leaf).toString();
    const before = confirmed.share.has(leaf) ? confirmed.getText(leaf).toString() : '';
    if (mine !== before) changed.set(leaf, { mine, confirmed: before });
  }
  return changed;
}

function newEmptyUpdate(): Uint8Array {
  return Y.encodeStateAsUpdate(new Y.Doc());
}

export class LiveCard implements Watcher {
  doc: Y.Doc;
  readonly account: string;
  readonly document: string;
  private readonly key: DocumentKey;
  private readonly store: LiveStore;
  private readonly transport: LiveTransport;
  private readonly instance: HeldInstance;
  private readonly scheduler: Scheduler;
  private readonly random: () => number;
  private readonly limits: Limits;
  private readonly now: () => number;
  private readonly uuid: () => string;

  private record!: DocumentRecord;
  private rows: Row[] = [];
  private stateUpdates: Uint8Array[] = [];
  private commands: QueuedCommand[] = [];
  private pending = new Map<string, PendingValue>();
  private seeds = new Map<string, Seed>();
  private acceptedLanguages = new Set<string>();
  private draftList: Draft[] = [];
  // What typing into each read-only text (by leaf) has kept in the current read-only spell: each
  // keystroke's attempt replaces it, so typing keeps its newest value in one draft. A spell ends
  // when the card can be edited again.
  private typedDrafts = new Map<string, Promise<Draft | null>>();
  private editableBefore = false;
  private status: CardStatus = { state: 'opening' };
  private lease: Lease | null = null;
  private generation: string | null = null;
  private revision: string | null = null;
  private revisionHalf: { revision: string; draft: boolean } | null = null;
  private structureHalf: { revision: string; structureRevision: string; registry: unknown } | null = null;
  private epoch = 0;
  private rebuilds = 0;
  private attempts = 0;
  private waitTimer: unknown = null;
  private waitReconnects = false;
  private renewalTimer: unknown = null;
  private tasks: Promise<void> = Promise.resolve();
  private taskRunning = 0;
  private writes: Promise<void> = Promise.resolve();
  private writing = 0;
  private pendingWrites = 0;
  private batch: Batch | null = null;
  private sending = false;
  private commanding = false;
  private early: Uint8Array[] = [];
  private earlyBytes = 0;
  private overflowed = false;
  private overflows = 0;
  private caughtUp = false;
  private abort = new AbortController();
  private failure: LiveSaveFailed | null = null;
  private listeners = new Set<(snapshot: CardSnapshot) => void>();
  private othersList: Participant[] = [];
  private othersListeners = new Set<(others: Participant[]) => void>();
  private readonly pacer: PresencePacer;
  private readonly onUpdate = (update: Uint8Array, origin: unknown) => this.recordChange(update, origin as Origin);

  private constructor(options: CardOptions) {
    this.store = options.store;
    this.transport = options.transport;
    this.instance = options.instance;
    this.document = options.document;
    this.account = options.instance.record.account;
    this.key = { account: this.account, instance: options.instance.record.id, document: options.document };
    this.scheduler = options.scheduler ?? realScheduler;
    this.random = options.random ?? Math.random;
    this.now = options.now ?? Date.now;
    this.uuid = options.uuid ?? (() => crypto.randomUUID());
    this.limits = { compactRows: 256, unsentBytes: 1048576, earlyPushes: 64, ...options.limits };
    this.doc = new Y.Doc();
    this.pacer = new PresencePacer(
      (selection, typing) => this.deliverPresence(selection, typing),
      this.scheduler,
      this.now,
    );
  }

  /** Starts opening the card in the background and returns it at once. */
  static open(options: CardOptions): LiveCard {
    const card = new LiveCard(options);
    card.task(() => card.opening());
    return card;
  }

  // ---- reading -------------------------------------------------------------------------------

  text(leaf: string): Y.Text {
    return this.doc.getText(leaf);
  }

  get snapshot(): CardSnapshot {
    const unsentRows = this.rows.filter((r) => r.kind === 'local' && r.revision === null);
    const unsentBytes = unsentRows.reduce((sum, r) => sum + r.bytes.length, 0);
    const held: PendingValue[] = [];
    let pending = 0;
    for (const value of this.pending.values()) {
      if (this.isHeld(value)) held.push(value);
      else pending++;
    }
    const meta =
      this.generation && this.revisionHalf && this.structureHalf
        ? {
            generation: this.generation,
            revision: this.revisionHalf.revision,
            structureRevision: this.structureHalf.structureRevision,
            registry: this.structureHalf.registry,
            draft: this.revisionHalf.draft,
          }
        : null;
    return {
      status: this.status,
      editable: this.status.state === 'live' && unsentBytes <= this.limits.unsentBytes,
      saving: unsentRows.filter((r) => r.seq === null).length + this.pendingWrites,
      unsent: unsentRows.filter((r) => r.seq !== null).length,
      commands: this.commands.length,
      pending,
      held,
      drafts: [...this.draftList],
      epoch: this.epoch,
      revision: this.revision,
      meta,
    };
  }

  subscribe(listener: (snapshot: CardSnapshot) => void): () => void {
    this.listeners.add(listener);
    listener(this.snapshot);
    return () => this.listeners.delete(listener);
  }

  get others(): Participant[] {
    return this.othersList;
  }

  subscribeOthers(listener: (others: Participant[]) => void): () => void {
    this.othersListeners.add(listener);
    listener(this.othersList);
    return () => this.othersListeners.delete(listener);
  }

  here(selection: Caret | null): void {
    this.pacer.select(selection);
  }

  typed(): void {
    this.pacer.typed();
  }

  private notify(): void {
    const snapshot = this.snapshot;
    if (snapshot.editable && !this.editableBefore) this.typedDrafts.clear();
    this.editableBefore = snapshot.editable;
    for (const listener of [...this.listeners]) listener(snapshot);
  }

  private setOthers(others: Participant[]): void {
    this.othersList = others;
    for (const listener of [...this.othersListeners]) listener(others);
  }

  // ---- serial chains -------------------------------------------------------------------------

  private task(run: () => Promise<void>): Promise<void> {
    this.taskRunning++;
    const next = this.tasks.then(async () => {
      try {
        if (this.status.state !== 'closed') await run();
      } catch (error) {
        this.failed(error);
      } finally {
        this.taskRunning--;
      }
    });
    this.tasks = next;
    void next.then(() => this.pump());
    return next;
  }

  private write<T>(run: () => Promise<T>): Promise<T> {
    this.writing++;
    const next = this.writes.then(run);
    this.writes = next.then(
      () => {},
      () => {},
    );
    void this.writes.then(() => this.writing--);
    return next;
  }

  private async quiet(): Promise<void> {
    while (this.writing > 0) await this.writes;
  }

  /** Failures inside tasks: the service being away waits; store failures block; others surface. */
  private failed(error: unknown): void {
    if (error instanceof LiveUnavailable) {
      this.dropLease();
      this.wait(error.kind === 'offline' ? 'offline' : 'busy', true, error.retryAfterMs);
      return;
    }
    if (this.storeFailure(error)) return;
    queueMicrotask(() => {
      throw error;
    });
  }

  /** Blocks the card for a store failure; answers false for errors that are not the store's. */
  private storeFailure(error: unknown): boolean {
    if (error instanceof GenerationMismatch) return true;
    const fromStore =
      error instanceof DraftsFull ||
      (error instanceof Error && (error.name === 'StoreFailed' || error.name === 'LiveProtocolError')) ||
      (typeof DOMException !== 'undefined' && error instanceof DOMException);
    if (!fromStore) return false;
    this.failure ??= new LiveSaveFailed(error);
    this.enter({ state: 'blocked', reason: error instanceof DraftsFull ? 'drafts-full' : 'storage' });
    return true;
  }

  // ---- state ---------------------------------------------------------------------------------

  private enter(status: CardStatus): void {
    if (this.status.state === 'closed') return;
    const wasLive = this.status.state === 'live';
    this.status = status;
    if (wasLive && status.state !== 'live') {
      this.pacer.pause();
      this.setOthers([]);
    }
    if (status.state === 'ended' || status.state === 'blocked' || status.state === 'closed') {
      this.cancelTimers();
      this.dropLease();
      for (const command of [...this.commands]) {
        if (command.record) this.settleCommand(command, { status: 'kept' });
      }
    }
    this.notify();
  }

  private cancelTimers(): void {
    if (this.waitTimer !== null) this.scheduler.clear(this.waitTimer);
    this.waitTimer = null;
    this.cancelRenewal();
  }

  private cancelRenewal(): void {
    if (this.renewalTimer !== null) this.scheduler.clear(this.renewalTimer);
    this.renewalTimer = null;
  }

  private dropLease(): void {
    this.lease = null;
    this.batch = null;
  }

  private isTerminal(): boolean {
    const state = this.status.state;
    return state === 'ended' || state === 'blocked' || state === 'closed';
  }

  // ---- opening and connecting ----------------------------------------------------------------

  private async opening(): Promise<void> {
    const loaded = await this.store.load(this.key);
    for (const value of loaded.pending) {
      this.pending.set(fieldKey(value), value);
      if (value.seed) this.seeds.set(fieldKey(value), value.seed);
    }
    let record = loaded.record;
    if (!record) {
      record = { ...this.key, generation: null, allocation: this.uuid(), replica: null, base: newEmptyUpdate() };
      await this.store.putDocument(record);
    }
    this.record = record;
    this.rows = loaded.rows.map((r) => ({ seq: r.seq, kind: r.kind, bytes: r.bytes, revision: r.revision, draft: null }));
    this.commands = loaded.commands.map((c) => ({
      operation: c.operation,
      intent: c.intent,
      base: c.base,
      record: c,
      sent: true,
      settle: null,
    }));
    Y.transact(this.doc, () => {
      Y.applyUpdate(this.doc, record.base, 'load');
      for (const row of this.rows) Y.applyUpdate(this.doc, row.bytes, 'load');
    }, 'load');
    this.doc.on('update', this.onUpdate);
    this.draftList = await this.store.drafts(this.account, this.document);
    this.notify();
    await this.connecting();
  }

  private async connecting(): Promise<void> {
    if (this.isTerminal()) return;
    const registered = await registerInstance(this.transport, this.store, this.instance, this.abort.signal);
    if (registered.status === 'limit') return this.enter({ state: 'ended', reason: 'instance-limit' });
    if (registered.status === 'ended') return this.enter({ state: 'ended', reason: registered.reason });
    const recovery = this.record.recovery;
    if (recovery) return this.rebuilding(recovery.why, recovery.code, recovery.generation);
    const outcome = await this.transport.acquire(
      {
        instance: this.proof(),
        document: this.document,
        generation: this.record.generation,
        allocation: this.record.allocation,
        lease: null,
      },
      this.abort.signal,
    );
    if (outcome.status === 'held') return this.wait('elsewhere');
    if (outcome.status === 'retired') return this.rebuilding('refused', 'FOREIGN_REPLICA', null);
    if (outcome.status !== 'granted') return this.handle(outcome);
    const lease = outcome.lease;
    this.generation = lease.generation;
    this.lease = lease;
    if (this.record.generation !== null && this.record.generation !== lease.generation)
      return this.rebuilding('generation', null, lease.generation);
    if (this.record.replica !== null && this.record.replica !== lease.replica)
      return this.rebuilding('refused', 'FOREIGN_REPLICA', null);
    if (this.record.replica === null || this.record.generation === null) {
      const record = { ...this.record, generation: lease.generation, replica: lease.replica };
      await this.write(() => this.store.putDocument(record));
      this.record = record;
    }
    if (!(await this.syncState(false))) return;
    this.doc.clientID = lease.replica;
    if (!(await this.catchUp())) return;
    this.becomeLive();
  }

  private proof() {
    return { id: this.instance.record.id, proof: this.instance.record.proof };
  }

  private becomeLive(): void {
    this.checkCompaction();
    this.attempts = 0;
    if (this.waitTimer !== null) this.scheduler.clear(this.waitTimer);
    this.waitTimer = null;
    this.enter({ state: 'live' });
    this.pacer.leased();
    this.scheduleRenewal();
    void this.dismissSettledDrafts();
    this.pump();
    this.putBackAutomatic();
  }

  /** Asks for the service's state; answers true when the local document is level with it. */
  private async syncState(fullOnly: boolean): Promise<boolean> {
    for (const full of fullOnly ? [true] : [false, true]) {
      const lease = this.lease;
      if (!lease) return false;
      const outcome = await this.transport.state(
        { document: this.document, lease, vector: full ? EMPTY_VECTOR : Y.encodeStateVector(this.doc) },
        this.abort.signal,
      );
      if (outcome.status !== 'ok') {
        this.handle(outcome);
        return false;
      }
      Y.applyUpdate(this.doc, outcome.update, 'server');
      this.stateUpdates.push(outcome.update);
      this.revision ??= outcome.revision;
      if (this.level(outcome.vector)) return true;
    }
    await this.rebuilding('refused', 'MISSING_PREFIX', null);
    return false;
  }

  private level(vector: Uint8Array): boolean {
    const store = this.doc.store;
    if (store.pendingStructs !== null || store.pendingDs !== null) return false;
    const local = Y.decodeStateVector(Y.encodeStateVector(this.doc));
    for (const [client, clock] of Y.decodeStateVector(vector)) {
      if ((local.get(client) ?? 0) < clock) return false;
    }
    return true;
  }

  private async catchUp(): Promise<boolean> {
    for (;;) {
      const buffered = this.early;
      const overflowed = this.overflowed;
      this.early = [];
      this.earlyBytes = 0;
      this.overflowed = false;
      for (const update of buffered) Y.applyUpdate(this.doc, update, 'push');
      if (!overflowed) {
        this.overflows = 0;
        this.caughtUp = true;
        return true;
      }
      this.overflows++;
      if (this.overflows >= 3) {
        this.overflows = 0;
        this.wait('busy');
        return false;
      }
      if (!(await this.syncState(false))) return false;
      if (this.lease) this.doc.clientID = this.lease.replica;
    }
  }

  // ---- watcher -------------------------------------------------------------------------------

  receive(update: Uint8Array, generation: string): void {
    if (this.status.state === 'closed' || this.generation === null) return;
    if (generation !== this.generation) return this.connectionLost();
    if (!this.caughtUp) {
      if (this.overflowed) return;
      if (this.early.length >= this.limits.earlyPushes || this.earlyBytes + update.length > EARLY_PUSH_BYTES) {
        this.early = [];
        this.earlyBytes = 0;
        this.overflowed = true;
        return;
      }
      this.early.push(update);
      this.earlyBytes += update.length;
      return;
    }
    Y.applyUpdate(this.doc, update, 'push');
    if (this.lease && this.doc.clientID !== this.lease.replica) {
      this.task(() => this.rebuilding('collision', 'FOREIGN_REPLICA', null));
    }
  }

  metadata(meta: Metadata): void {
    if (this.generation === null || meta.generation !== this.generation) return;
    if (!this.revisionHalf || compareRevisions(meta.revision, this.revisionHalf.revision) >= 0) {
      this.revisionHalf = { revision: meta.revision, draft: meta.draft };
    }
    if (
      meta.registry !== null &&
      (!this.structureHalf || compareRevisions(meta.revision, this.structureHalf.revision) >= 0)
    ) {
      this.structureHalf = { revision: meta.revision, structureRevision: meta.structureRevision, registry: meta.registry };
    }
    if (this.revision === null || compareRevisions(meta.revision, this.revision) > 0) this.revision = meta.revision;
    this.notify();
  }

  presence(event: { generation: string; participants: Participant[] }): void {
    if (event.generation !== this.generation || this.status.state !== 'live') return;
    this.setOthers(event.participants);
  }

  presenceChange(event: { generation: string; changed: Participant[]; removed: string[] }): void {
    if (event.generation !== this.generation || this.status.state !== 'live') return;
    const gone = new Set([...event.removed, ...event.changed.map((p) => p.connection)]);
    this.setOthers([...this.othersList.filter((p) => !gone.has(p.connection)), ...event.changed]);
  }

  connectionLost(): void {
    if (this.status.state === 'closed') return;
    this.dropLease();
    this.generation = null;
    this.caughtUp = false;
    this.early = [];
    this.earlyBytes = 0;
    this.overflowed = false;
    this.revisionHalf = null;
    this.structureHalf = null;
    this.wait('offline');
  }

  private deliverPresence(selection: Caret | null, typing: boolean) {
    if (this.status.state !== 'live' || !this.lease) return 'not-live' as const;
    return this.transport.presence({
      document: this.document,
      lease: this.lease,
      selection: selection && { ...selection, typing },
    });
  }

  // ---- recording changes ---------------------------------------------------------------------

  private recordChange(update: Uint8Array, origin: Origin): void {
    if (origin === 'load' || origin === 'server') return;
    const generation = this.record.generation;
    const row: Row = {
      seq: null,
      kind: origin === 'push' ? 'remote' : 'local',
      bytes: update,
      revision: null,
      draft: origin !== null && typeof origin === 'object' && 'draft' in origin ? origin.draft : null,
    };
    this.rows.push(row);
    const field = origin !== null && typeof origin === 'object' && 'field' in origin ? origin.field : null;
    const stored = this.write(async () => {
      if (generation === null) throw new GenerationMismatch();
      if (field) {
        return this.store.movePending(this.key, generation, field.row, field.field, field.language ?? null, update);
      }
      return this.store.append(this.key, generation, row.kind, update);
    });
    stored.then(
      (seq) => {
        row.seq = seq;
        if (field) this.forgetPending(field);
        this.notify();
        if (row.kind === 'remote') this.checkCompaction();
        this.pump();
      },
      (error) => {
        this.rows = this.rows.filter((r) => r !== row);
        if (isStoreBlock(error)) this.storeFailure(error);
        this.notify();
      },
    );
    this.notify();
  }

  private checkCompaction(): void {
    const state = this.status.state;
    if (state === 'closed' || state === 'rebuilding') return;
    const done = this.rows.filter((r) => r.seq !== null && (r.kind === 'remote' || r.revision !== null));
    if (done.length < this.limits.compactRows) return;
    const base = Y.mergeUpdates([this.record.base, ...this.stateUpdates, ...done.map((r) => r.bytes)]);
    const record = { ...this.record, base };
    const seqs = done.map((r) => r.seq as number);
    const gone = new Set(done);
    this.rows = this.rows.filter((r) => !gone.has(r));
    this.stateUpdates = [];
    this.record = record;
    this.write(() => this.store.compact(record, seqs)).catch((error) => {
      if (isStoreBlock(error)) this.storeFailure(error);
    });
  }

  // ---- sending -------------------------------------------------------------------------------

  private canSend(): boolean {
    return this.status.state === 'live' && this.lease !== null && this.waitTimer === null && this.taskRunning === 0;
  }

  private pump(): void {
    if (!this.canSend()) return;
    if (!this.commanding) {
      const head = this.commands[0];
      if (head?.record) {
        const after = head.record.after;
        const blocked = this.rows.some(
          (r) => r.kind === 'local' && r.revision === null && r.seq !== null && r.seq <= after,
        );
        if (!blocked) void this.sendCommand(head);
      }
    }
    if (!this.sending) {
      const batch = this.batch ?? this.makeBatch();
      if (batch) void this.sendBatch(batch);
    }
  }

  private makeBatch(): Batch | null {
    const rows: Row[] = [];
    let bytes = 0;
    for (const row of this.rows) {
      if (row.kind !== 'local' || row.revision !== null) continue;
      if (row.seq === null) break;
      if (rows.length > 0 && (row.draft !== null || rows[0].draft !== null)) break;
      if (rows.length > 0 && bytes + row.bytes.length > BATCH_BYTES) break;
      rows.push(row);
      bytes += row.bytes.length;
    }
    if (rows.length === 0) return null;
    const update = rows.length === 1 ? rows[0].bytes : Y.mergeUpdates(rows.map((r) => r.bytes));
    this.batch = { rows, update, operation: this.uuid(), prefix: false, draft: rows[0].draft };
    return this.batch;
  }

  private async sendBatch(batch: Batch): Promise<void> {
    const lease = this.lease;
    if (!lease) return;
    this.sending = true;
    try {
      const outcome = await this.transport.send(
        { document: this.document, lease, operation: batch.operation, update: batch.update },
        this.abort.signal,
      );
      if (this.batch !== batch || this.lease !== lease) return;
      if (outcome.status === 'accepted') {
        this.batch = null;
        const seqs = batch.rows.map((r) => r.seq as number);
        for (const row of batch.rows) row.revision = outcome.revision;
        if (this.revision === null || compareRevisions(outcome.revision, this.revision) > 0) this.revision = outcome.revision;
        this.attempts = 0;
        this.write(() => this.store.acknowledge(seqs, outcome.revision)).catch((e) => this.storeFailure(e));
        if (batch.draft !== null) await this.dismissDraft(batch.draft);
        this.checkCompaction();
        this.notify();
        this.putBackAutomatic();
      } else if (outcome.status === 'refused') {
        if (outcome.code === 'MISSING_PREFIX' && !batch.prefix) {
          void this.task(() => this.prefixBatch(batch));
          return;
        }
        this.batch = null;
        if (batch.draft !== null) {
          const draft = this.draftList.find((d) => d.id === batch.draft);
          if (draft) {
            const changed = { ...draft, automatic: false, code: outcome.code };
            this.draftList = this.draftList.map((d) => (d.id === draft.id ? changed : d));
            await this.write(() => this.store.updateDraft(changed));
          }
        }
        void this.task(() => this.rebuilding('refused', outcome.code, null));
      } else {
        this.handle(outcome);
      }
    } catch (error) {
      this.requestFailed(error);
    } finally {
      this.sending = false;
      this.pump();
    }
  }

  private async prefixBatch(batch: Batch): Promise<void> {
    const lease = this.lease;
    if (!lease || this.batch !== batch) return;
    const outcome = await this.transport.state(
      { document: this.document, lease, vector: Y.encodeStateVector(this.doc) },
      this.abort.signal,
    );
    if (outcome.status !== 'ok') return this.handle(outcome);
    Y.applyUpdate(this.doc, outcome.update, 'server');
    this.stateUpdates.push(outcome.update);
    const rows = this.rows.filter((r) => r.kind === 'local' && r.revision === null && r.seq !== null);
    this.batch = {
      rows,
      update: Y.encodeStateAsUpdate(this.doc, outcome.vector),
      operation: this.uuid(),
      prefix: true,
      draft: null,
    };
  }

  private requestFailed(error: unknown): void {
    if (!(error instanceof LiveUnavailable)) {
      if (this.status.state === 'closed') return;
      this.failed(error);
      return;
    }
    if (this.status.state === 'closed') return;
    if (error.kind === 'offline') {
      this.dropLease();
      this.wait('offline', true, error.retryAfterMs);
    } else {
      this.wait('busy', false, error.retryAfterMs);
    }
  }

  // ---- structure commands --------------------------------------------------------------------

  command(intent: CommandIntent, base: string): Promise<CommandResult> {
    if (!this.snapshot.editable) return Promise.resolve({ status: 'not-taken', reason: 'not-live' });
    if (this.commands.length > 0) return Promise.resolve({ status: 'not-taken', reason: 'busy' });
    const generation = this.record.generation as string;
    return new Promise((resolve) => {
      const entry: QueuedCommand = { operation: this.uuid(), intent, base, record: null, sent: false, settle: resolve };
      this.commands.push(entry);
      this.notify();
      this.write(() =>
        this.store.addCommand(this.key, { operation: entry.operation, generation, base, intent }, this.now()),
      ).then(
        (record) => {
          entry.record = record;
          if (this.isTerminal()) this.settleCommand(entry, { status: 'kept' });
          else this.pump();
        },
        (error) => {
          this.commands = this.commands.filter((c) => c !== entry);
          resolve({ status: 'not-taken', reason: 'not-live' });
          if (isStoreBlock(error)) this.storeFailure(error);
          this.notify();
        },
      );
    });
  }

  private settleCommand(entry: QueuedCommand, result: CommandResult): void {
    this.commands = this.commands.filter((c) => c !== entry);
    entry.settle?.(result);
    this.notify();
  }

  private async sendCommand(entry: QueuedCommand): Promise<void> {
    const lease = this.lease;
    const record = entry.record;
    if (!lease || !record) return;
    this.commanding = true;
    const sentBefore = entry.sent;
    entry.sent = true;
    try {
      const outcome = await this.transport.command(
        { document: this.document, lease, operation: entry.operation, base: entry.base, intent: entry.intent },
        this.abort.signal,
      );
      if (!this.commands.includes(entry)) return;
      if (outcome.status === 'committed') {
        this.attempts = 0;
        await this.write(async () => {
          await this.acceptLanguage(entry.intent.command);
          await this.store.settleCommand(entry.operation);
        });
        const result: CommandResult = { status: 'committed', changed: outcome.changed };
        if (outcome.row !== undefined) result.row = outcome.row;
        if (outcome.leaf !== undefined) result.leaf = outcome.leaf;
        this.settleCommand(entry, result);
        if (outcome.generation !== record.generation) {
          void this.task(() => this.rebuilding('generation', null, outcome.generation));
        }
      } else if (outcome.status === 'refused') {
        await this.write(() => this.store.settleCommand(entry.operation));
        this.settleCommand(entry, { status: 'refused', code: outcome.code });
      } else if (outcome.status === 'structure-changed') {
        await this.write(() => this.store.settleCommand(entry.operation));
        this.settleCommand(entry, { status: sentBefore ? 'unresolved' : 'stale' });
      } else {
        this.handle(outcome);
      }
    } catch (error) {
      if (!this.storeFailure(error)) this.requestFailed(error);
    } finally {
      this.commanding = false;
      this.pump();
    }
  }

  private async acceptLanguage(command: Record<string, unknown>): Promise<void> {
    if (command.type !== 'write_language') return;
    const address: FieldAddress = {
      row: String(command.row),
      field: String(command.field),
      language: (command.language as string | undefined) ?? null,
    };
    const k = fieldKey(address);
    this.acceptedLanguages.add(k);
    const value = this.pending.get(k);
    const seed = value?.seed;
    if (value && seed && seed.keep && !seed.accepted) {
      const changed = { ...value, seed: { ...seed, accepted: true } };
      this.pending.set(k, changed);
      this.seeds.set(k, changed.seed);
      await this.store.putPending(changed);
    }
  }

  // ---- outcomes, waits and the lease ---------------------------------------------------------

  private handle(outcome: Common | { status: 'unknown-instance' | 'replica-limit' | 'source-changed' }): void {
    switch (outcome.status) {
      case 'generation-changed':
        void this.task(() => this.rebuilding('generation', null, outcome.generation));
        return;
      case 'lease-lost':
        this.dropLease();
        this.wait('offline');
        return;
      case 'ended':
        this.enter({ state: 'ended', reason: outcome.reason });
        return;
      default:
        this.enter({ state: 'ended', reason: outcome.status });
    }
  }

  private wait(reason: 'offline' | 'busy' | 'elsewhere', reconnect = true, retryAfterMs?: number): void {
    if (this.status.state === 'closed' || this.isTerminal()) return;
    if (this.waitTimer !== null && this.waitReconnects) return;
    if (this.waitTimer !== null) this.scheduler.clear(this.waitTimer);
    if (reconnect) {
      this.cancelRenewal();
      this.caughtUp = false;
      this.enter({ state: 'waiting', reason });
    }
    const delay = Math.max(
      retryAfterMs ?? 0,
      Math.min(30000, 1000 * 2 ** this.attempts) * (0.8 + 0.4 * this.random()),
    );
    this.attempts++;
    this.waitReconnects = reconnect;
    this.waitTimer = this.scheduler.set(() => {
      this.waitTimer = null;
      if (reconnect) void this.task(() => this.connecting());
      else this.pump();
    }, delay);
  }

  private scheduleRenewal(): void {
    this.cancelRenewal();
    const lease = this.lease;
    if (!lease) return;
    const delay = Math.min(10000, lease.expiresInMs / 3);
    this.renewalTimer = this.scheduler.set(() => {
      this.renewalTimer = null;
      void this.renew(lease);
    }, delay);
  }

  private async renew(lease: Lease): Promise<void> {
    if (this.status.state !== 'live' || this.lease !== lease) return;
    try {
      const outcome = await this.transport.acquire(
        {
          instance: this.proof(),
          document: this.document,
          generation: lease.generation,
          allocation: this.record.allocation,
          lease: lease.token,
        },
        this.abort.signal,
      );
      if (this.lease !== lease) return;
      if (outcome.status === 'retired' || (outcome.status === 'granted' && outcome.lease.replica !== lease.replica)) {
        void this.task(() => this.rebuilding('refused', 'FOREIGN_REPLICA', null));
      } else if (outcome.status === 'granted') {
        this.lease = outcome.lease;
        if (outcome.lease.token !== lease.token) {
          this.setOthers([]);
          this.pacer.leased();
        }
        this.scheduleRenewal();
      } else if (outcome.status === 'held') {
        this.dropLease();
        this.wait('elsewhere');
      } else {
        this.handle(outcome);
      }
    } catch (error) {
      if (error instanceof LiveUnavailable && error.kind !== 'offline') this.scheduleRenewal();
      else this.requestFailed(error);
    }
  }

  // ---- rebuilding ----------------------------------------------------------------------------

  private async rebuilding(why: RebuildWhy, code: string | null, generation: string | null): Promise<void> {
    if (this.isTerminal()) return;
    this.enter({ state: 'rebuilding' });
    this.cancelRenewal();
    await this.quiet();
    const held = this.lease;
    const recordGeneration = this.record.generation;
    this.dropLease();
    this.generation = null;
    this.caughtUp = false;

    const confirmedDoc = new Y.Doc();
    Y.applyUpdate(confirmedDoc, this.record.base);
    for (const update of this.stateUpdates) Y.applyUpdate(confirmedDoc, update);
    for (const row of this.rows) {
      if (isConfirmed(row)) Y.applyUpdate(confirmedDoc, row.bytes);
    }
    const unconfirmed = changedTexts(this.doc, confirmedDoc);

    const old = this.record.recovery;
    const recovery = {
      allocation: old?.allocation ?? this.uuid(),
      why: why === 'generation' || !old ? why : old.why,
      code: old ? old.code : code,
      generation: generation ?? old?.generation ?? null,
    };
    const withRecovery = { ...this.record, recovery };
    await this.write(() => this.store.putDocument(withRecovery));
    this.record = withRecovery;

    if (held && why !== 'generation') {
      try {
        await this.transport.retire({ document: this.document, lease: held });
      } catch (error) {
        if (!(error instanceof LiveUnavailable)) throw error;
      }
    }

    const outcome = await this.transport.acquire(
      {
        instance: this.proof(),
        document: this.document,
        generation: recovery.generation ?? this.record.generation,
        allocation: recovery.allocation,
        lease: null,
      },
      this.abort.signal,
    );
    if (outcome.status === 'generation-changed') return this.rebuilding('generation', code, outcome.generation);
    if (outcome.status === 'held') return this.wait('elsewhere');
    if (outcome.status === 'retired') throw new Error('A replica allocated just now was already retired.');
    if (outcome.status !== 'granted') return this.handle(outcome);
    const lease = outcome.lease;
    this.generation = lease.generation;
    this.lease = lease;
    const state = await this.transport.state(
      { document: this.document, lease, vector: EMPTY_VECTOR },
      this.abort.signal,
    );
    if (state.status !== 'ok') return this.handle(state);
    const fresh = new Y.Doc();
    Y.applyUpdate(fresh, state.update);

    const generationMoved = why === 'generation' || lease.generation !== recordGeneration;
    const drafts: DraftInput[] = [];
    for (const [leaf, { mine, confirmed }] of unconfirmed) {
      const server = fresh.share.has(leaf) ? fresh.getText(leaf).toString() : '';
      if (mine === server) continue;
      if (this.draftList.some((d) => d.leaf === leaf && d.text === mine)) continue;
      const untouched = server === confirmed;
      drafts.push({
        generation: lease.generation,
        leaf,
        text: mine,
        base: confirmed,
        server,
        reason: untouched ? (generationMoved ? 'generation' : 'refused') : 'conflict',
        code: recovery.code,
        automatic: untouched && fits(mine),
      });
    }
    const record: DocumentRecord = {
      ...this.key,
      generation: lease.generation,
      allocation: recovery.allocation,
      replica: lease.replica,
      base: Y.encodeStateAsUpdate(fresh),
    };
    try {
      await this.write(() => this.store.rebuild(record, drafts, this.now()));
    } catch (error) {
      if (error instanceof DraftsFull) {
        this.storeFailure(error);
        return;
      }
      throw error;
    }
    for (const command of [...this.commands]) {
      if (command.record && command.record.generation !== lease.generation) {
        this.settleCommand(command, { status: command.sent ? 'unresolved' : 'stale' });
      }
    }
    this.doc.off('update', this.onUpdate);
    fresh.clientID = lease.replica;
    this.doc = fresh;
    this.doc.on('update', this.onUpdate);
    this.record = record;
    this.rows = [];
    this.stateUpdates = [];
    this.epoch++;
    this.revision ??= state.revision;
    if (!(await this.catchUp())) return;
    this.rebuilds++;
    this.draftList = await this.store.drafts(this.account, this.document);
    this.becomeLive();
  }

  // ---- drafts --------------------------------------------------------------------------------

  async keep(leaf: string, text: string, base: string, reason: Draft['reason'] = 'withheld'): Promise<void> {
    await this.keepDraft(leaf, text, base, reason);
  }

  /** Keeps a keystroke's attempt at a read-only text in place of the one typing kept before it in
   * this read-only spell: the new draft is stored first, then the earlier one let go. */
  keepTyped(leaf: string, text: string, base: string): Promise<void> {
    const earlier = (this.typedDrafts.get(leaf) ?? Promise.resolve(null)).catch(() => null);
    const latest = earlier.then(async (before) => {
      const kept = await this.keepDraft(leaf, text, base, 'withheld');
      if (kept === null) return before;
      if (before !== null && this.draftList.some((d) => d.id === before.id)) await this.dismissDraft(before.id);
      return kept;
    });
    this.typedDrafts.set(leaf, latest);
    return latest.then(() => {});
  }

  private async keepDraft(leaf: string, text: string, base: string, reason: Draft['reason']): Promise<Draft | null> {
    const current = this.doc.getText(leaf).toString();
    if (text === current) return null;
    const input: DraftInput = {
      generation: this.record.generation,
      leaf,
      text,
      base,
      server: current,
      reason,
      code: null,
      automatic: false,
    };
    try {
      const draft = await this.write(() => this.store.keep(this.account, this.document, input, this.now()));
      this.draftList = [...this.draftList, draft];
      this.notify();
      return draft;
    } catch (error) {
      if (!this.storeFailure(error)) throw error;
      return null;
    }
  }

  applyDraft(id: Draft['id']): boolean {
    const draft = this.draftList.find((d) => d.id === id);
    if (!draft || !this.snapshot.editable || !fits(draft.text)) return false;
    this.putBack(draft);
    return true;
  }

  async dismissDraft(id: Draft['id']): Promise<void> {
    this.draftList = this.draftList.filter((d) => d.id !== id);
    this.notify();
    try {
      await this.write(() => this.store.dismiss(id));
    } catch (error) {
      if (!this.storeFailure(error)) throw error;
    }
  }

  private putBack(draft: Draft): void {
    const text = this.doc.getText(draft.leaf);
    this.doc.transact(() => replaceText(text, draft.text), { draft: draft.id });
  }

  private putBackAutomatic(): void {
    if (this.rebuilds > MOST_AUTOMATIC_REBUILDS || !this.snapshot.editable) return;
    if (this.rows.some((r) => r.draft !== null && r.revision === null)) return;
    const draft = this.draftList.find(
      (d) =>
        d.automatic &&
        d.generation === this.record.generation &&
        fits(d.text) &&
        this.doc.getText(d.leaf).toString() === d.base,
    );
    if (draft) this.putBack(draft);
  }

  private async dismissSettledDrafts(): Promise<void> {
    for (const draft of this.draftList) {
      if (this.doc.share.has(draft.leaf) && this.doc.getText(draft.leaf).toString() === draft.text) {
        await this.dismissDraft(draft.id);
      }
    }
  }

  // ---- pending field values ------------------------------------------------------------------

  private isHeld(value: PendingValue): boolean {
    return value.generation !== this.record?.generation;
  }

  pendingFor(field: FieldAddress): { text: string; held: boolean } | null {
    const value = this.pending.get(fieldKey(field));
    return value ? { text: value.text, held: this.isHeld(value) } : null;
  }

  pendingFields(): FieldAddress[] {
    return [...this.pending.values()]
      .filter((v) => !this.isHeld(v))
      .map((v) => ({ row: v.row, field: v.field, language: v.language }));
  }

  seedOf(field: FieldAddress): Seed | null {
    return this.seeds.get(fieldKey(field)) ?? null;
  }

  writePending(field: FieldAddress, text: string, seed?: Seed): Promise<void> {
    const k = fieldKey(field);
    const existing = this.pending.get(k);
    if (existing && this.isHeld(existing)) return Promise.resolve();
    const generation = this.record?.generation;
    if (!generation) return Promise.reject(new Error('A field was written before the card had a history.'));
    const kept = seed ?? this.seeds.get(k) ?? null;
    const value: PendingValue = {
      ...this.key,
      generation,
      row: field.row,
      field: field.field,
      language: field.language ?? null,
      text,
      updated: this.now(),
      seed: kept,
    };
    const keep = text !== '' || kept !== null;
    if (keep) {
      this.pending.set(k, value);
      if (kept) this.seeds.set(k, kept);
    } else {
      this.forgetPending(field);
    }
    this.pendingWrites++;
    this.notify();
    return this.write(() =>
      keep
        ? this.store.putPending(value)
        : this.store.dropPending(this.key, field.row, field.field, field.language ?? null),
    )
      .catch((error) => {
        if (!this.storeFailure(error)) throw error;
      })
      .finally(() => {
        this.pendingWrites--;
        this.notify();
      });
  }

  seedPending(field: FieldAddress, text: string, seed: Seed): Promise<void> {
    return this.writePending(field, text, seed);
  }

  keepSeed(field: FieldAddress, keep: boolean): Promise<void> {
    const k = fieldKey(field);
    const value = this.pending.get(k);
    const seed = this.seeds.get(k);
    if (!value || !seed) return Promise.resolve();
    const accepted = seed.accepted === true || this.acceptedLanguages.has(k);
    const next: Seed = { ...seed, keep, ...(accepted ? { accepted: true } : {}) };
    return this.writePending(field, value.text, next);
  }

  private forgetPending(field: FieldAddress): void {
    const k = fieldKey(field);
    this.pending.delete(k);
    this.seeds.delete(k);
  }

  async movePending(field: FieldAddress, leaf: string, text: string, base = ''): Promise<boolean> {
    const k = fieldKey(field);
    const value = this.pending.get(k);
    if (!this.snapshot.editable || (value && this.isHeld(value))) return false;
    const current = this.doc.getText(leaf).toString();
    const language = field.language ?? null;
    try {
      if (text === current || (base !== '' && text === base) || (text === '' && current !== base)) {
        this.forgetPending(field);
        await this.write(() => this.store.dropPending(this.key, field.row, field.field, language));
        this.notify();
        return true;
      }
      if (current !== base || !fits(text)) {
        const conflict = current !== base;
        const input: DraftInput = {
          generation: this.record.generation,
          leaf,
          text,
          base,
          server: current,
          reason: conflict ? 'conflict' : 'refused',
          code: conflict ? null : 'INVALID_TEXT',
          automatic: false,
        };
        this.forgetPending(field);
        const draft = await this.write(() =>
          this.store.keepPending(this.key, field.row, field.field, language, input, this.now()),
        );
        if (draft) this.draftList = [...this.draftList, draft];
        this.notify();
        return true;
      }
    } catch (error) {
      if (!this.storeFailure(error)) throw error;
      return false;
    }
    const shared = this.doc.getText(leaf);
    this.doc.transact(() => replaceText(shared, text), { field: { ...field, language } });
    return true;
  }

  dropPending(field: FieldAddress): Promise<void> {
    this.forgetPending(field);
    this.notify();
    return this.write(() =>
      this.store.dropPending(this.key, field.row, field.field, field.language ?? null),
    ).catch((error) => {
      if (!this.storeFailure(error)) throw error;
    });
  }

  recoverPending(field: FieldAddress): Promise<void> {
    const k = fieldKey(field);
    const value = this.pending.get(k);
    if (!value || !this.isHeld(value)) return Promise.resolve();
    this.pending.delete(k);
    this.seeds.delete(k);
    return this.writePending(field, value.text);
  }

  // ---- closing -------------------------------------------------------------------------------

  async close(): Promise<void> {
    if (this.status.state === 'closed') return;
    const lease = this.lease;
    this.enter({ state: 'closed' });
    this.abort.abort(new LiveUnavailable('offline'));
    this.pacer.dispose();
    this.setOthers([]);
    await this.tasks;
    await this.quiet();
    if (lease) {
      try {
        await this.transport.release({ document: this.document, lease });
      } catch (error) {
        if (!(error instanceof LiveUnavailable)) throw error;
      }
    }
    this.doc.off('update', this.onUpdate);
  }

  async assertDurable(): Promise<void> {
    while (this.taskRunning > 0 || this.writing > 0) {
      await this.tasks;
      await this.quiet();
    }
    if (this.failure) throw this.failure;
  }
}
