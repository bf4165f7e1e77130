// Unsent live work of a shared deck the learner leaves or stops sharing: sent first, kept on the
// device as drafts, or kept after letting go of the structure commands that stand in its way.
import * as Y from 'yjs';
import { changedTexts, isConfirmed, type LiveCard } from './card';
import { PendingField, type EnsureField } from './fields';
import { lockName, tryLock, type LockManagerLike } from './instance';
import type { LiveSession } from './session';
import { fieldKey, type CommandRecord, type DocumentKey, type DraftInput, type LiveStore } from './store';

export const FLUSH_LIMIT_MS = 20000;

/** A stored structure command with the document it belongs to. */
export type HeldCommand = CommandRecord & DocumentKey;

/** A held command as the page shows it (leaving or stopping a deck): a plain copy, with its
 * operation and its intent. */
export interface HeldCommandCopy {
  operation: string;
  intent: unknown;
  [key: string]: unknown;
}

export interface HeldWorkOptions {
  /** The signed-in account, or null. */
  account(): string | null;
  /** The device's live store; null without live support. */
  store: LiveStore | null;
  locks: LockManagerLike | null | undefined;
  /** Closes the current live editor, so that no card of it writes meanwhile. */
  closeEditor(): Promise<void>;
  startSession(account: string): Promise<LiveSession>;
  now?: () => number;
  uuid?: () => string;
}

const withheld = (generation: string | null, leaf: string, text: string, base: string): DraftInput => ({
  generation,
  leaf,
  text,
  base,
  server: null,
  reason: 'withheld',
  code: null,
  automatic: false,
});

const FINISHED = new Set(['ended', 'blocked', 'closed']);

/** Sends what a card holds: its pending values get their fields made and moved into the shared
 * text. Ends at the time limit, when the card ends, blocks or closes, or once it is quiet: editable
 * with nothing saving, unsent or in flight, and no pending value left but refused ones. */
export function flushCard(card: LiveCard, limitMs = FLUSH_LIMIT_MS): Promise<void> {
  return new Promise((resolve) => {
    const fields: PendingField[] = [];
    let refused = 0;
    let started = false;
    let done = false;
    let unsubscribe: (() => void) | null = null;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      unsubscribe?.();
      for (const field of fields) field.dispose();
      resolve();
    };
    const timer = setTimeout(finish, limitMs);
    const check = () => {
      if (done) return;
      const snapshot = card.snapshot;
      if (FINISHED.has(snapshot.status.state)) return finish();
      if (!snapshot.editable) return;
      if (!started) {
        started = true;
        for (const address of card.pendingFields()) {
          const value = card.pendingFor(address);
          if (!value || value.held) continue;
          const command: EnsureField = { type: 'ensure_field', row: address.row, field: address.field };
          if (address.language) command.language = address.language;
          const field = new PendingField(card, command, value.text, null, () => false);
          fields.push(field);
          field.onState((state) => {
            if (state.kind === 'made') void field.commit().then(check);
            if (state.kind === 'refused') {
              refused++;
              check();
            }
          });
        }
      }
      const quiet = snapshot.saving === 0 && snapshot.unsent === 0 && snapshot.commands === 0;
      if (quiet && card.snapshot.pending <= refused) finish();
    };
    unsubscribe = card.subscribe(check);
    if (done) unsubscribe();
  });
}

export class HeldWork {
  constructor(private readonly options: HeldWorkOptions) {}

  /** Sends the unsent work of `documents` through a fresh live session, one card at a time. */
  async sendHeld(documents: string[]): Promise<void> {
    const account = this.options.account();
    if (account === null || documents.length === 0) return;
    await this.options.closeEditor();
    const session = await this.options.startSession(account);
    try {
      for (const document of documents) {
        const card = await session.open(document);
        await flushCard(card);
        await session.release(document);
      }
    } finally {
      await session.stop();
    }
  }

  /** Keeps the unsent work of `documents` on the device as drafts; answers the stored commands
   * that stopped it (empty when everything was kept). */
  keepHeld(documents: string[]): Promise<HeldCommand[]> {
    return this.withholdAll(documents, [], []);
  }

  /** Deletes `commands`, then keeps the work of `documents` as `keepHeld` does; answers the
   * commands still in the way. */
  letGoOf(documents: string[], commands: HeldCommand[]): Promise<HeldCommand[]> {
    return this.withholdAll(documents, commands, commands);
  }

  private async withholdAll(documents: string[], letGo: HeldCommand[], unsupported: HeldCommand[]): Promise<HeldCommand[]> {
    const account = this.options.account();
    const { store, locks } = this.options;
    if (account === null || !store || !locks) return unsupported;
    await this.options.closeEditor();
    const remaining: HeldCommand[] = [];
    for (const instance of await store.instances(account)) {
      // An instance another page or window holds keeps its work as it is.
      const release = await tryLock(locks, lockName(account, instance.id));
      if (!release) continue;
      try {
        for (const command of letGo) {
          const ours = command.account === account && command.instance === instance.id;
          if (ours && documents.includes(command.document)) await store.settleCommand(command.operation);
        }
        for (const document of documents) {
          remaining.push(...(await this.withhold(store, { account, instance: instance.id, document })));
        }
      } finally {
        release();
      }
    }
    return remaining;
  }

  // Pending values become drafts; unsent rows, unless stored commands still wait, become drafts of
  // the texts they changed, and the document starts again from what the service confirmed.
  private async withhold(store: LiveStore, key: DocumentKey): Promise<HeldCommand[]> {
    const now = (this.options.now ?? Date.now)();
    const loaded = await store.load(key);
    for (const value of loaded.pending) {
      const draft = withheld(value.generation, fieldKey(value), value.text, '');
      await store.keepPending(key, value.row, value.field, value.language, draft, now);
    }
    if (loaded.commands.length > 0) return loaded.commands.map((command) => ({ ...command, ...key }));
    const record = loaded.record;
    if (!record || loaded.rows.every(isConfirmed)) return [];

    const confirmed = new Y.Doc();
    const full = new Y.Doc();
    Y.applyUpdate(confirmed, record.base);
    Y.applyUpdate(full, record.base);
    for (const row of loaded.rows) {
      if (isConfirmed(row)) Y.applyUpdate(confirmed, row.bytes);
      Y.applyUpdate(full, row.bytes);
    }
    const existing = await store.drafts(key.account, key.document);
    const drafts: DraftInput[] = [];
    for (const [leaf, texts] of changedTexts(full, confirmed)) {
      const draft = withheld(record.generation, leaf, texts.mine, texts.confirmed);
      const known = existing.some(
        (d) => d.leaf === leaf && d.text === draft.text && d.base === draft.base && d.generation === draft.generation,
      );
      if (!known) drafts.push(draft);
    }
    await store.rebuild(
      {
        ...key,
        generation: record.generation,
        allocation: (this.options.uuid ?? (() => crypto.randomUUID()))(),
        replica: null,
        base: Y.encodeStateAsUpdate(confirmed),
      },
      drafts,
      now,
    );
    return [];
  }
}
