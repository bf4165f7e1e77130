// The device's live store as the live cards use it: one operation per stored method, bytes already
// decoded. The native client over `live_store` implements it; tests use an in-memory one.

export interface DocumentKey {
  account: string;
  instance: string;
  document: string;
}

export interface InstanceRecord {
  account: string;
  id: string;
  /** Device secret presented with the id; never logged, shown or put into an error. */
  proof: string;
  registered: boolean;
  created: number;
}

export interface Recovery {
  allocation: string;
  why: RebuildWhy;
  code: string | null;
  generation: string | null;
}

export type RebuildWhy = 'refused' | 'generation' | 'collision';

export interface DocumentRecord extends DocumentKey {
  generation: string | null;
  allocation: string;
  replica: number | null;
  base: Uint8Array;
  recovery?: Recovery;
}

export interface StoredRow {
  seq: number;
  generation?: string;
  kind: 'local' | 'remote';
  bytes: Uint8Array;
  revision: string | null;
}

export interface CommandIntent {
  type: 'command';
  command: Record<string, unknown>;
}

export interface CommandRecord {
  operation: string;
  generation: string;
  base: string;
  intent: CommandIntent;
  after: number;
  created: number;
}

export interface Seed {
  initial: string;
  definition?: unknown;
  keep: boolean;
  accepted?: boolean;
}

export interface FieldAddress {
  row: string;
  field: string;
  language?: string | null;
}

export interface PendingValue extends DocumentKey {
  generation: string;
  row: string;
  field: string;
  language: string | null;
  text: string;
  updated: number;
  seed: Seed | null;
}

export type DraftReason = 'withheld' | 'conflict' | 'refused' | 'generation';

export interface DraftInput {
  generation: string | null;
  leaf: string;
  text: string;
  base: string;
  server: string | null;
  reason: DraftReason;
  code: string | null;
  automatic: boolean;
}

export interface Draft extends DraftInput {
  id: number | string;
  account: string;
  document: string;
  created: number;
}

export interface Loaded {
  record: DocumentRecord | null;
  rows: StoredRow[];
  commands: CommandRecord[];
  pending: PendingValue[];
}

export interface LiveStore {
  instances(account: string): Promise<InstanceRecord[]>;
  putInstance(record: InstanceRecord): Promise<void>;
  load(key: DocumentKey): Promise<Loaded>;
  putDocument(record: DocumentRecord): Promise<void>;
  append(key: DocumentKey, generation: string, kind: 'local' | 'remote', bytes: Uint8Array): Promise<number>;
  acknowledge(seqs: number[], revision: string): Promise<void>;
  compact(record: DocumentRecord, seqs: number[]): Promise<void>;
  addCommand(
    key: DocumentKey,
    command: { operation: string; generation: string; base: string; intent: CommandIntent },
    now?: number,
  ): Promise<CommandRecord>;
  settleCommand(operation: string): Promise<void>;
  rebuild(record: DocumentRecord, drafts: DraftInput[], now?: number): Promise<void>;
  putPending(value: PendingValue): Promise<void>;
  movePending(
    key: DocumentKey,
    generation: string,
    row: string,
    field: string,
    language: string | null,
    bytes: Uint8Array,
  ): Promise<number>;
  dropPending(key: DocumentKey, row: string, field: string, language: string | null): Promise<void>;
  keepPending(
    key: DocumentKey,
    row: string,
    field: string,
    language: string | null,
    draft: DraftInput,
    now?: number,
  ): Promise<Draft | null>;
  drafts(account: string, document: string | null): Promise<Draft[]>;
  keep(account: string, document: string, draft: DraftInput, now?: number): Promise<Draft>;
  updateDraft(draft: Draft): Promise<void>;
  dismiss(id: Draft['id']): Promise<void>;
  unsent(account: string): Promise<{ changes: number; drafts: number }>;
  clearAccount(account: string): Promise<void>;
}

export class DraftsFull extends Error {
  override name = 'DraftsFull';
  constructor() {
    super('Drafts kept on this device have reached their bound.');
  }
}

export class GenerationMismatch extends Error {
  override name = 'GenerationMismatch';
  constructor() {
    super('The document has moved to another generation.');
  }
}

export class StoreFailed extends Error {
  override name = 'StoreFailed';
  readonly code: string;
  constructor(code = 'storage', message = 'This device couldn’t keep the change.') {
    super(message);
    this.code = code;
  }
}

export class LiveSaveFailed extends Error {
  override name = 'LiveSaveFailed';
  constructor(cause: unknown) {
    super('Shared edits could not be saved on this device.', { cause });
  }
}

export function fieldKey(field: FieldAddress): string {
  return `${field.row}/${field.field}/${field.language ?? ''}`;
}
