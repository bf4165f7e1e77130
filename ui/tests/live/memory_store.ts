// An in-memory live store with the device store's rules: generation checks on writes, the unsent
// byte bound, the drafts bound, and atomic compaction, rebuild and pending moves.
import {
  DraftsFull,
  GenerationMismatch,
  StoreFailed,
  type CommandIntent,
  type CommandRecord,
  type DocumentKey,
  type DocumentRecord,
  type Draft,
  type DraftInput,
  type InstanceRecord,
  type LiveStore,
  type Loaded,
  type PendingValue,
  type StoredRow,
} from '../../src/live/store';

const UNSENT_BOUND = 4194304;
const keyText = (k: DocumentKey) => `${k.account}\u0000${k.instance}\u0000${k.document}`;
const pendingText = (k: DocumentKey, row: string, field: string, language: string | null) =>
  `${keyText(k)}\u0000${row}/${field}/${language ?? ''}`;
const clone = <T>(value: T): T => structuredClone(value);

interface Row extends StoredRow {
  key: string;
  generation: string;
}

export class MemoryStore implements LiveStore {
  readonly instanceRecords = new Map<string, InstanceRecord>();
  readonly records = new Map<string, DocumentRecord>();
  readonly rows: Row[] = [];
  readonly commandRecords = new Map<string, CommandRecord & { key: string }>();
  readonly pendingValues = new Map<string, PendingValue>();
  readonly draftRecords: Draft[] = [];
  /** Kept drafts plus pending values allowed per account. */
  draftBound = 1000;
  /** Methods that fail on their next call, with the error to throw. */
  readonly failures = new Map<string, Error>();
  private seq = 0;
  private draftId = 0;
  calls: string[] = [];

  private enter(method: string): void {
    this.calls.push(method);
    const failure = this.failures.get(method);
    if (failure) {
      this.failures.delete(method);
      throw failure;
    }
  }

  private checkGeneration(key: DocumentKey, generation: string | null): void {
    const record = this.records.get(keyText(key));
    if (record && record.generation !== generation) throw new GenerationMismatch();
  }

  private kept(account: string): number {
    let count = this.draftRecords.filter((d) => d.account === account).length;
    for (const value of this.pendingValues.values()) if (value.account === account) count++;
    return count;
  }

  private storeDraft(account: string, document: string, input: DraftInput, now: number): Draft {
    if (this.kept(account) >= this.draftBound) throw new DraftsFull();
    const draft: Draft = { ...clone(input), id: ++this.draftId, account, document, created: now };
    this.draftRecords.push(draft);
    return clone(draft);
  }

  async instances(account: string): Promise<InstanceRecord[]> {
    this.enter('instances');
    return [...this.instanceRecords.values()]
      .filter((r) => r.account === account)
      .sort((a, b) => a.created - b.created || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
      .map(clone);
  }

  async putInstance(record: InstanceRecord): Promise<void> {
    this.enter('putInstance');
    this.instanceRecords.set(`${record.account}\u0000${record.id}`, clone(record));
  }

  async load(key: DocumentKey): Promise<Loaded> {
    this.enter('load');
    const k = keyText(key);
    const record = this.records.get(k);
    return {
      record: record ? clone(record) : null,
      rows: this.rows
        .filter((r) => r.key === k)
        .map(({ seq, generation, kind, bytes, revision }) => clone({ seq, generation, kind, bytes, revision })),
      commands: [...this.commandRecords.values()]
        .filter((c) => c.key === k)
        .sort((a, b) => a.created - b.created || (a.operation < b.operation ? -1 : 1))
        .map(({ key: _key, ...command }) => clone(command)),
      pending: [...this.pendingValues.values()]
        .filter((p) => keyText(p) === k)
        .sort((a, b) => a.updated - b.updated)
        .map(clone),
    };
  }

  async putDocument(record: DocumentRecord): Promise<void> {
    this.enter('putDocument');
    this.records.set(keyText(record), clone(record));
  }

  async append(key: DocumentKey, generation: string, kind: 'local' | 'remote', bytes: Uint8Array): Promise<number> {
    this.enter('append');
    this.checkGeneration(key, generation);
    const k = keyText(key);
    const unsent = this.rows
      .filter((r) => r.key === k && r.kind === 'local' && r.revision === null)
      .reduce((sum, r) => sum + r.bytes.length, 0);
    if (unsent + bytes.length > UNSENT_BOUND) throw new StoreFailed('storage', 'Changes could not be saved on this device.');
    const seq = ++this.seq;
    this.rows.push({ key: k, seq, generation, kind, bytes: bytes.slice(), revision: null });
    return seq;
  }

  async acknowledge(seqs: number[], revision: string): Promise<void> {
    this.enter('acknowledge');
    for (const row of this.rows) if (seqs.includes(row.seq)) row.revision = revision;
  }

  async compact(record: DocumentRecord, seqs: number[]): Promise<void> {
    this.enter('compact');
    this.checkGeneration(record, record.generation);
    this.records.set(keyText(record), clone(record));
    this.removeRows((r) => seqs.includes(r.seq));
  }

  private removeRows(match: (row: Row) => boolean): void {
    for (let i = this.rows.length - 1; i >= 0; i--) if (match(this.rows[i])) this.rows.splice(i, 1);
  }

  async addCommand(
    key: DocumentKey,
    command: { operation: string; generation: string; base: string; intent: CommandIntent },
    now = Date.now(),
  ): Promise<CommandRecord> {
    this.enter('addCommand');
    this.checkGeneration(key, command.generation);
    if (now > Number.MAX_SAFE_INTEGER) throw new StoreFailed();
    const k = keyText(key);
    const after = this.rows.filter((r) => r.key === k).reduce((max, r) => Math.max(max, r.seq), 0);
    const stored: CommandRecord = { ...clone(command), after, created: now };
    this.commandRecords.set(command.operation, { ...stored, key: k });
    return clone(stored);
  }

  async settleCommand(operation: string): Promise<void> {
    this.enter('settleCommand');
    this.commandRecords.delete(operation);
  }

  async rebuild(record: DocumentRecord, drafts: DraftInput[], now = Date.now()): Promise<void> {
    this.enter('rebuild');
    const bound = this.kept(record.account) + drafts.length;
    if (bound > this.draftBound) throw new DraftsFull();
    const k = keyText(record);
    this.records.set(k, clone(record));
    this.removeRows((r) => r.key === k);
    for (const [operation, command] of this.commandRecords) {
      if (command.key === k && command.generation !== record.generation) this.commandRecords.delete(operation);
    }
    for (const draft of drafts) this.storeDraft(record.account, record.document, draft, now);
  }

  async putPending(value: PendingValue): Promise<void> {
    this.enter('putPending');
    const k = pendingText(value, value.row, value.field, value.language);
    if (!this.pendingValues.has(k) && this.kept(value.account) >= this.draftBound) throw new DraftsFull();
    this.pendingValues.set(k, clone(value));
  }

  async movePending(
    key: DocumentKey,
    generation: string,
    row: string,
    field: string,
    language: string | null,
    bytes: Uint8Array,
  ): Promise<number> {
    this.enter('movePending');
    this.checkGeneration(key, generation);
    const seq = ++this.seq;
    this.rows.push({ key: keyText(key), seq, generation, kind: 'local', bytes: bytes.slice(), revision: null });
    this.pendingValues.delete(pendingText(key, row, field, language));
    return seq;
  }

  async dropPending(key: DocumentKey, row: string, field: string, language: string | null): Promise<void> {
    this.enter('dropPending');
    this.pendingValues.delete(pendingText(key, row, field, language));
  }

  async keepPending(
    key: DocumentKey,
    row: string,
    field: string,
    language: string | null,
    draft: DraftInput,
    now = Date.now(),
  ): Promise<Draft | null> {
    this.enter('keepPending');
    const k = pendingText(key, row, field, language);
    const had = this.pendingValues.get(k);
    this.pendingValues.delete(k);
    try {
      return this.storeDraft(key.account, key.document, draft, now);
    } catch (error) {
      if (had) this.pendingValues.set(k, had);
      throw error;
    }
  }

  async drafts(account: string, document: string | null): Promise<Draft[]> {
    this.enter('drafts');
    return this.draftRecords
      .filter((d) => d.account === account && (document === null || d.document === document))
      .sort((a, b) => a.created - b.created || Number(a.id) - Number(b.id))
      .map(clone);
  }

  async keep(account: string, document: string, draft: DraftInput, now = Date.now()): Promise<Draft> {
    this.enter('keep');
    return this.storeDraft(account, document, draft, now);
  }

  async updateDraft(draft: Draft): Promise<void> {
    this.enter('updateDraft');
    const at = this.draftRecords.findIndex((d) => d.id === draft.id);
    if (at >= 0) this.draftRecords[at] = clone(draft);
  }

  async dismiss(id: Draft['id']): Promise<void> {
    this.enter('dismiss');
    const at = this.draftRecords.findIndex((d) => d.id === id);
    if (at >= 0) this.draftRecords.splice(at, 1);
  }

  async unsent(account: string): Promise<{ changes: number; drafts: number }> {
    this.enter('unsent');
    const mine = (k: string) => k.startsWith(`${account}\u0000`);
    const changes =
      this.rows.filter((r) => mine(r.key) && r.kind === 'local' && r.revision === null).length +
      [...this.commandRecords.values()].filter((c) => mine(c.key)).length +
      [...this.pendingValues.values()].filter((p) => p.account === account).length;
    return { changes, drafts: this.draftRecords.filter((d) => d.account === account).length };
  }

  async clearAccount(account: string): Promise<void> {
    this.enter('clearAccount');
    const mine = (k: string) => k.startsWith(`${account}\u0000`);
    for (const [k, r] of this.instanceRecords) if (r.account === account) this.instanceRecords.delete(k);
    for (const k of [...this.records.keys()]) if (mine(k)) this.records.delete(k);
    this.removeRows((r) => mine(r.key));
    for (const [k, c] of this.commandRecords) if (mine(c.key)) this.commandRecords.delete(k);
    for (const [k, p] of this.pendingValues) if (p.account === account) this.pendingValues.delete(k);
    for (let i = this.draftRecords.length - 1; i >= 0; i--)
      if (this.draftRecords[i].account === account) this.draftRecords.splice(i, 1);
  }
}
