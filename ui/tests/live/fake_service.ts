// The live service played in the tests with the same Yjs: documents with generations, leases and
// replica numbers, revisions, a small registry with structure commands, and pushes to the other
// connections. Tests can refuse the next request of an action, go offline, or move a document to a
// new generation.
import * as Y from 'yjs';
import { decodeBase64, encodeBase64 } from '../../src/live/values';
import { FakeSocket, seeded, seededUuid } from './fake_socket';

interface LeaseEntry {
  token: string;
  replica: number;
  allocation: string;
  socket: ServiceSocket;
}

export interface ServiceDoc {
  generation: string;
  doc: Y.Doc;
  revision: bigint;
  structureRevision: bigint;
  registry: Record<string, any>;
  leases: Map<string, LeaseEntry>;
  allocations: Map<string, number>;
  retired: Set<string>;
}

type Frame = Record<string, any> & { id: string; action: string };
type Hook = (frame: Frame, socket: ServiceSocket) => boolean | void;

export class ServiceSocket extends FakeSocket {
  constructor(private readonly service: FakeService) {
    super();
  }
  override send(data: string): void {
    super.send(data);
    const frame = JSON.parse(data);
    queueMicrotask(() => this.service.handle(this, frame));
  }
}

export class FakeService {
  readonly docs = new Map<string, ServiceDoc>();
  readonly sockets: ServiceSocket[] = [];
  readonly frames: Frame[] = [];
  readonly uuid: () => string;
  offline = false;
  private replicas = 10;
  private tokens = 0;
  private readonly refusals: Array<{ action: string; error: Record<string, unknown> }> = [];
  /** Called for every request before it is answered; returning true means the hook answered. */
  hook: Hook | null = null;

  constructor(readonly account: string, seed = 7) {
    this.uuid = seededUuid(seeded(seed));
  }

  /** The socket factory of a page. */
  readonly open = (): ServiceSocket => {
    const socket = new ServiceSocket(this);
    this.sockets.push(socket);
    queueMicrotask(() => {
      if (this.offline) return socket.drop(1006);
      socket.open();
      socket.ready(this.account);
    });
    return socket;
  };

  refuseNext(action: string, code: string, extra: Record<string, unknown> = {}): void {
    this.refusals.push({ action, error: { code, ...extra } });
  }

  /** Closes every connection; with `stay` the service stays away until `offline` is cleared. */
  dropAll(stay = false): void {
    this.offline = stay;
    for (const socket of this.sockets) socket.drop(1006);
  }

  document(name: string): ServiceDoc {
    let entry = this.docs.get(name);
    if (!entry) {
      const root = this.uuid();
      entry = {
        generation: this.uuid(),
        doc: new Y.Doc(),
        revision: 0n,
        structureRevision: 1n,
        registry: {
          version: 1,
          root,
          rows: {
            [root]: {
              id: root,
              kind: 'Card',
              state: 'published',
              removed: false,
              order: ['text', 'meaning'],
              text: {},
              localized: {},
              lists: {},
              values: { kind: 'basic' },
            },
          },
        },
        leases: new Map(),
        allocations: new Map(),
        retired: new Set(),
      };
      entry.doc.clientID = 3;
      this.docs.set(name, entry);
    }
    return entry;
  }

  text(name: string, leaf: string): string {
    return this.document(name).doc.getText(leaf).toString();
  }

  /** Someone else edits the service's document; the change is pushed to every holder. */
  edit(name: string, change: (doc: Y.Doc) => void): void {
    const entry = this.document(name);
    const before = Y.encodeStateVector(entry.doc);
    change(entry.doc);
    entry.revision++;
    this.push(name, Y.encodeStateAsUpdate(entry.doc, before), null);
  }

  /** Moves the document to a new generation holding the same content; every lease is lost. */
  moveGeneration(name: string): void {
    const entry = this.document(name);
    const doc = new Y.Doc();
    Y.applyUpdate(doc, Y.encodeStateAsUpdate(entry.doc));
    doc.clientID = 4;
    entry.doc = doc;
    entry.generation = this.uuid();
    entry.leases.clear();
    entry.allocations.clear();
    entry.revision++;
  }

  private push(name: string, update: Uint8Array, from: ServiceSocket | null): void {
    const entry = this.document(name);
    const sockets = new Set([...entry.leases.values()].map((l) => l.socket));
    for (const socket of sockets) {
      if (socket === from || socket.readyState !== 1) continue;
      socket.push({
        event: 'update',
        document: name,
        generation: entry.generation,
        revision: entry.revision.toString(),
        structureRevision: entry.structureRevision.toString(),
        update: encodeBase64(update),
        draft: false,
        registry: entry.registry,
      });
    }
  }

  handle(socket: ServiceSocket, frame: Frame): void {
    if (socket.readyState !== 1 || frame.action === 'presence') return;
    this.frames.push(frame);
    if (this.hook?.(frame, socket)) return;
    const refusal = this.refusals.findIndex((r) => r.action === frame.action);
    if (refusal >= 0) {
      const [{ error }] = this.refusals.splice(refusal, 1);
      return socket.push({ id: frame.id, ok: false, error });
    }
    const answer = this.answer(socket, frame);
    if ('error' in answer) socket.push({ id: frame.id, ok: false, error: answer.error });
    else socket.push({ id: frame.id, ok: true, value: answer.value });
  }

  private leaseOf(entry: ServiceDoc, frame: Frame): LeaseEntry | { error: Record<string, unknown> } {
    if (frame.generation !== entry.generation) return { error: { code: 'GENERATION_CHANGED', generation: entry.generation } };
    const lease = entry.leases.get(frame.lease);
    return lease ?? { error: { code: 'LEASE_LOST' } };
  }

  private answer(socket: ServiceSocket, frame: Frame): { value: unknown } | { error: Record<string, unknown> } {
    if (frame.action === 'register') return { value: null };
    const name = frame.document as string;
    const entry = this.document(name);
    switch (frame.action) {
      case 'acquire': {
        if (frame.generation !== null && frame.generation !== entry.generation)
          return { error: { code: 'GENERATION_CHANGED', generation: entry.generation } };
        if (entry.retired.has(frame.allocation)) return { error: { code: 'REPLICA_RETIRED' } };
        const renewing = frame.lease !== null ? entry.leases.get(frame.lease) : undefined;
        if (renewing) return { value: this.leaseValue(entry, renewing) };
        for (const [token, lease] of entry.leases) if (lease.allocation === frame.allocation) entry.leases.delete(token);
        let replica = entry.allocations.get(frame.allocation);
        if (replica === undefined) {
          replica = this.replicas++;
          entry.allocations.set(frame.allocation, replica);
        }
        const lease: LeaseEntry = { token: `lease-${++this.tokens}`, replica, allocation: frame.allocation, socket };
        entry.leases.set(lease.token, lease);
        return { value: this.leaseValue(entry, lease) };
      }
      case 'state': {
        const lease = this.leaseOf(entry, frame);
        if ('error' in lease) return lease;
        const vector = decodeBase64(frame.vector);
        return {
          value: {
            update: encodeBase64(Y.encodeStateAsUpdate(entry.doc, vector)),
            vector: encodeBase64(Y.encodeStateVector(entry.doc)),
            revision: entry.revision.toString(),
            structureRevision: entry.structureRevision.toString(),
            registry: entry.registry,
            draft: false,
          },
        };
      }
      case 'send': {
        const lease = this.leaseOf(entry, frame);
        if ('error' in lease) return lease;
        const update = decodeBase64(frame.update);
        const probe = new Y.Doc();
        Y.applyUpdate(probe, Y.encodeStateAsUpdate(entry.doc));
        Y.applyUpdate(probe, update);
        if (probe.store.pendingStructs !== null || probe.store.pendingDs !== null)
          return { error: { code: 'MISSING_PREFIX' } };
        Y.applyUpdate(entry.doc, update);
        entry.revision++;
        this.push(name, update, socket);
        return { value: { revision: entry.revision.toString(), vector: encodeBase64(Y.encodeStateVector(entry.doc)) } };
      }
      case 'command': {
        const lease = this.leaseOf(entry, frame);
        if ('error' in lease) return lease;
        if (frame.base_revision !== entry.structureRevision.toString()) return { error: { code: 'REVISION_CHANGED' } };
        const command = frame.command as Record<string, any>;
        const row = entry.registry.rows[command.row];
        if (!row) return { error: { code: 'ROW_UNAVAILABLE' } };
        let leaf: string;
        if (command.language) {
          row.localized[command.field] ??= {};
          if (row.localized[command.field][command.language]) return { error: { code: 'FIELD_CHANGED' } };
          leaf = this.uuid();
          row.localized[command.field][command.language] = leaf;
          if (command.type === 'write_language' && command.initial) {
            const before = Y.encodeStateVector(entry.doc);
            entry.doc.getText(leaf).insert(0, command.initial);
            entry.structureRevision++;
            entry.revision++;
            this.push(name, Y.encodeStateAsUpdate(entry.doc, before), null);
            entry.structureRevision--;
            entry.revision--;
          }
        } else {
          if (row.text[command.field]) return { error: { code: 'FIELD_CHANGED' } };
          leaf = this.uuid();
          row.text[command.field] = leaf;
        }
        entry.structureRevision++;
        entry.revision++;
        return {
          value: {
            generation: entry.generation,
            revision: entry.revision.toString(),
            structureRevision: entry.structureRevision.toString(),
            changed: true,
            leaf,
          },
        };
      }
      case 'release':
      case 'retire': {
        const lease = entry.leases.get(frame.lease);
        if (lease) {
          entry.leases.delete(frame.lease);
          if (frame.action === 'retire') entry.retired.add(lease.allocation);
        }
        return { value: null };
      }
    }
    return { error: { code: 'UNKNOWN_ACTION' } };
  }

  private leaseValue(entry: ServiceDoc, lease: LeaseEntry) {
    return { lease: lease.token, replica: lease.replica, generation: entry.generation, expiresInMs: 30000 };
  }
}
