// The live-editing service, played by the test over the service double's relayed socket: one
// Y.Doc per document (the same yjs as the page), leases by allocation so that a page that comes
// back keeps its replica, and every accepted update and presence passed on to the other
// connections that hold a lease on the same document.
import { randomUUID } from 'node:crypto';
import * as Y from 'yjs';
import type { ServiceDouble } from './harness';

interface Served {
  doc: Y.Doc;
  generation: string;
  revision: number;
  registry: unknown;
  /** Connection id -> the selection it last showed. */
  holders: Map<string, unknown>;
}

type Frame = Record<string, unknown>;

const bytes = (text: string) => new Uint8Array(Buffer.from(text, 'base64'));
const base64 = (data: Uint8Array) => Buffer.from(data).toString('base64');

export class LiveService {
  private readonly documents = new Map<string, Served>();
  private readonly accounts = new Map<string, string>();
  private readonly names = new Map<string, string>();
  private readonly replicas = new Map<string, number>();
  private nextReplica = 2;
  private running = true;
  private readonly loop: Promise<void>;
  /** The connections open now, by id. */
  readonly open = new Set<string>();
  /** Every request the pages sent, oldest first. */
  readonly requests: Frame[] = [];

  constructor(private readonly service: ServiceDouble) {
    this.loop = this.relay();
  }

  /** The display name of an account in the presence it shows to others. */
  name(account: string, name: string): void {
    this.names.set(account, name);
  }

  /** Gives `document` its first content, each leaf's text, and the card's registry. */
  seed(document: string, texts: Record<string, string>, registry: unknown): void {
    const doc = new Y.Doc();
    doc.clientID = 1;
    for (const [leaf, text] of Object.entries(texts)) doc.getText(leaf).insert(0, text);
    this.documents.set(document, { doc, generation: randomUUID(), revision: 1, registry, holders: new Map() });
  }

  /** The service's text of a leaf. */
  text(document: string, leaf: string): string {
    return this.served(document).doc.getText(leaf).toString();
  }

  /** An encoded caret position in a leaf, as a page would send it. */
  caret(document: string, leaf: string, index: number): string {
    const text = this.served(document).doc.getText(leaf);
    return base64(Y.encodeRelativePosition(Y.createRelativePositionFromTypeIndex(text, index)));
  }

  /** The open connections of an account. */
  connections(account: string): string[] {
    return [...this.open].filter((connection) => this.accounts.get(connection) === account);
  }

  /** Cuts a connection without a close frame. */
  async drop(connection: string): Promise<void> {
    await this.service.control('live/drop', { connection });
  }

  async stop(): Promise<void> {
    this.running = false;
    await this.loop;
  }

  private served(document: string): Served {
    const served = this.documents.get(document);
    if (!served) throw new Error(`no document ${document}`);
    return served;
  }

  private async relay(): Promise<void> {
    while (this.running) {
      const { event } = (await this.service.control('live/next', { wait_ms: 200 })) as { event: Frame | null };
      if (event) await this.handle(event);
    }
  }

  private async send(connection: string, ...frames: Frame[]): Promise<void> {
    if (!this.open.has(connection)) return;
    await this.service.control('live/send', { connection, messages: frames.map((frame) => JSON.stringify(frame)) });
  }

  private async handle(event: Frame): Promise<void> {
    const connection = event.connection as string;
    if (event.type === 'open') {
      this.open.add(connection);
      this.accounts.set(connection, event.account as string);
      await this.send(connection, { event: 'ready', account: event.account, capabilities: ['presence'] });
    } else if (event.type === 'closed') {
      this.open.delete(connection);
      for (const [document, served] of this.documents) {
        if (!served.holders.delete(connection)) continue;
        await this.others(document, connection, () => ({
          event: 'presence-change',
          document,
          generation: served.generation,
          changed: [],
          removed: [connection],
        }));
      }
    } else if (event.type === 'message') {
      const frame = JSON.parse(event.text as string) as Frame;
      this.requests.push(frame);
      await this.answer(connection, frame);
    }
  }

  /** Sends `frame(recipient)` to every other lease holder of `document`. */
  private async others(document: string, from: string, frame: (to: string) => Frame): Promise<void> {
    for (const to of this.served(document).holders.keys()) {
      if (to !== from) await this.send(to, frame(to));
    }
  }

  private participants(document: string, to: string): Frame[] {
    const served = this.served(document);
    return [...served.holders]
      .filter(([connection]) => connection !== to)
      .map(([connection, selection]) => {
        const member = this.accounts.get(connection)!;
        return {
          connection,
          member,
          name: this.names.get(member) ?? member,
          mine: member === this.accounts.get(to),
          selection,
        };
      });
  }

  private async answer(connection: string, frame: Frame): Promise<void> {
    const id = frame.id as string;
    const ok = (value: unknown) => this.send(connection, { id, ok: true, value });
    const document = frame.document as string;
    switch (frame.action) {
      case 'register':
        return ok({});
      case 'acquire': {
        const served = this.served(document);
        const allocation = frame.allocation as string;
        if (!this.replicas.has(allocation)) this.replicas.set(allocation, this.nextReplica++);
        served.holders.set(connection, served.holders.get(connection) ?? null);
        return ok({
          lease: typeof frame.lease === 'string' ? frame.lease : randomUUID(),
          replica: this.replicas.get(allocation),
          generation: served.generation,
          expiresInMs: 60_000,
        });
      }
      case 'state': {
        const { doc, revision, registry } = this.served(document);
        return ok({
          update: base64(Y.encodeStateAsUpdate(doc, bytes(frame.vector as string))),
          vector: base64(Y.encodeStateVector(doc)),
          revision: String(revision),
          structureRevision: '1',
          registry,
          draft: false,
        });
      }
      case 'send': {
        const served = this.served(document);
        Y.applyUpdate(served.doc, bytes(frame.update as string));
        served.revision += 1;
        await ok({ revision: String(served.revision), vector: base64(Y.encodeStateVector(served.doc)) });
        return this.others(document, connection, () => ({
          event: 'update',
          document,
          generation: served.generation,
          revision: String(served.revision),
          structureRevision: '1',
          update: frame.update,
          draft: false,
          registry: served.registry,
        }));
      }
      case 'presence': {
        const served = this.served(document);
        served.holders.set(connection, frame.selection ?? null);
        return this.others(document, connection, (to) => ({
          event: 'presence',
          document,
          generation: served.generation,
          participants: this.participants(document, to),
        }));
      }
      case 'release':
      case 'retire':
        this.documents.get(document)?.holders.delete(connection);
        return ok(null);
      default:
        return this.send(connection, { id, ok: false, error: { code: 'OWNER_ONLY' } });
    }
  }
}
