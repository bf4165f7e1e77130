// The device's live store over the native `live_store` command: one call per stored method under
// the page's token, bytes carried as Base64, every answer checked before use, and the store's
// failures turned into the errors the live cards act on. Instance records (and their proofs) are
// passed through as they are and never put into a message.
import type { Bridge } from '../native/bridge';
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
} from './store';
import { LiveProtocolError, MAX_STORED_PAYLOAD, decodeBase64, encodeBase64, isRecord } from './values';

export type Invoke = Bridge['invoke'];

/** The store error a failed call becomes. */
export function storeError(error: unknown): Error {
  const code = isRecord(error) && typeof error.code === 'string' && error.code !== '' ? error.code : null;
  if (code === 'generation-mismatch') return new GenerationMismatch();
  if (code === 'drafts-full') return new DraftsFull();
  const message = isRecord(error) && typeof error.message === 'string' && error.message !== '' ? error.message : undefined;
  return new StoreFailed(code ?? undefined, message);
}

function decodeStored(text: unknown): Uint8Array {
  return decodeBase64(text, MAX_STORED_PAYLOAD);
}

function sequence(value: unknown): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 0) throw new LiveProtocolError('sequence');
  return value;
}

function list(value: unknown, what: string): Record<string, unknown>[] {
  if (!Array.isArray(value) || !value.every(isRecord)) throw new LiveProtocolError(what);
  return value;
}

function readRecord(value: unknown): DocumentRecord | null {
  if (value === null) return null;
  if (!isRecord(value)) throw new LiveProtocolError('record');
  return { ...(value as unknown as DocumentRecord), base: decodeStored(value.base) };
}

function readRow(value: Record<string, unknown>): StoredRow {
  if (value.kind !== 'local' && value.kind !== 'remote') throw new LiveProtocolError('row kind');
  if (value.revision !== null && typeof value.revision !== 'string') throw new LiveProtocolError('row revision');
  return { ...(value as unknown as StoredRow), seq: sequence(value.seq), bytes: decodeStored(value.bytes) };
}

function readLoaded(value: unknown): Loaded {
  if (!isRecord(value)) throw new LiveProtocolError('load');
  return {
    record: readRecord(value.record),
    rows: list(value.rows, 'rows').map(readRow),
    commands: list(value.commands, 'commands') as unknown as CommandRecord[],
    pending: list(value.pending, 'pending') as unknown as PendingValue[],
  };
}

function readCount(value: unknown): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 0) throw new LiveProtocolError('unsent');
  return value;
}

const sendRecord = (record: DocumentRecord) => ({ ...record, base: encodeBase64(record.base) });

export class LiveStoreClient implements LiveStore {
  private page: Promise<string> | null = null;

  /** The per-account language-defaults cache kept in the same store. */
  readonly languageDefaults = {
    read: async (account: string): Promise<unknown> => (await this.call('profileLanguagesRead', [account])) ?? null,
    write: async (account: string, value: unknown): Promise<void> => {
      await this.call('profileLanguagesWrite', [account, value]);
    },
  };

  constructor(
    private readonly invoke: Invoke,
    private readonly clock: () => number = Date.now,
  ) {}

  // The page's token, asked for once; a failed ask is forgotten so that the next call asks again.
  private token(): Promise<string> {
    const asked = (this.page ??= this.invoke('live_store_context').then((token) => {
      if (typeof token !== 'string') throw new StoreFailed();
      return token;
    }));
    asked.catch(() => {
      if (this.page === asked) this.page = null;
    });
    return asked;
  }

  /** One stored method with its arguments; its answer as the native side gave it. */
  async call(method: string, args: unknown[]): Promise<unknown> {
    try {
      const page = await this.token();
      return await this.invoke('live_store', { page, method, args });
    } catch (error) {
      throw storeError(error);
    }
  }

  async instances(account: string): Promise<InstanceRecord[]> {
    return list(await this.call('instances', [account]), 'instances') as unknown as InstanceRecord[];
  }

  async putInstance(record: InstanceRecord): Promise<void> {
    await this.call('putInstance', [record]);
  }

  async load(key: DocumentKey): Promise<Loaded> {
    return readLoaded(await this.call('load', [key]));
  }

  async putDocument(record: DocumentRecord): Promise<void> {
    await this.call('putDocument', [sendRecord(record)]);
  }

  async append(key: DocumentKey, generation: string, kind: 'local' | 'remote', bytes: Uint8Array): Promise<number> {
    return sequence(await this.call('append', [key, generation, kind, encodeBase64(bytes)]));
  }

  async acknowledge(seqs: number[], revision: string): Promise<void> {
    await this.call('acknowledge', [seqs, revision]);
  }

  async compact(record: DocumentRecord, seqs: number[]): Promise<void> {
    await this.call('compact', [sendRecord(record), seqs]);
  }

  async addCommand(
    key: DocumentKey,
    command: { operation: string; generation: string; base: string; intent: CommandIntent },
    now = this.clock(),
  ): Promise<CommandRecord> {
    const stored = await this.call('addCommand', [key, command, now]);
    if (!isRecord(stored)) throw new LiveProtocolError('command');
    return stored as unknown as CommandRecord;
  }

  async settleCommand(operation: string): Promise<void> {
    await this.call('settleCommand', [operation]);
  }

  async rebuild(record: DocumentRecord, drafts: DraftInput[], now = this.clock()): Promise<void> {
    await this.call('rebuild', [sendRecord(record), drafts, now]);
  }

  async putPending(value: PendingValue): Promise<void> {
    await this.call('putPending', [value]);
  }

  async movePending(
    key: DocumentKey,
    generation: string,
    row: string,
    field: string,
    language: string | null,
    bytes: Uint8Array,
  ): Promise<number> {
    return sequence(await this.call('movePending', [key, generation, row, field, language, encodeBase64(bytes)]));
  }

  async dropPending(key: DocumentKey, row: string, field: string, language: string | null): Promise<void> {
    await this.call('dropPending', [key, row, field, language]);
  }

  async keepPending(
    key: DocumentKey,
    row: string,
    field: string,
    language: string | null,
    draft: DraftInput,
    now = this.clock(),
  ): Promise<Draft | null> {
    const stored = await this.call('keepPending', [key, row, field, language, draft, now]);
    if (stored !== null && !isRecord(stored)) throw new LiveProtocolError('draft');
    return stored as Draft | null;
  }

  async drafts(account: string, document: string | null): Promise<Draft[]> {
    return list(await this.call('drafts', [account, document]), 'drafts') as unknown as Draft[];
  }

  async keep(account: string, document: string, draft: DraftInput, now = this.clock()): Promise<Draft> {
    const stored = await this.call('keep', [account, document, draft, now]);
    if (!isRecord(stored)) throw new LiveProtocolError('draft');
    return stored as unknown as Draft;
  }

  async updateDraft(draft: Draft): Promise<void> {
    await this.call('updateDraft', [draft]);
  }

  async dismiss(id: Draft['id']): Promise<void> {
    await this.call('dismiss', [id]);
  }

  async unsent(account: string): Promise<{ changes: number; drafts: number }> {
    const counts = await this.call('unsent', [account]);
    if (!isRecord(counts)) throw new LiveProtocolError('unsent');
    return { changes: readCount(counts.changes), drafts: readCount(counts.drafts) };
  }

  async clearAccount(account: string): Promise<void> {
    await this.call('clearAccount', [account]);
  }

  close(): void {}
}
