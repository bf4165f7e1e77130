// The `fwk-live.v2` protocol client: one socket per account, a bounded queue of requests with at
// most two on the wire, strict reading of everything the service sends, and the mapping of the
// service's error codes to outcomes the live cards act on.
import {
  LiveProtocolError,
  MAX_PAYLOAD,
  decodeBase64,
  encodeBase64,
  isRecord,
  isReplica,
  isRevision,
  isText,
  isUuid,
  utf8Length,
} from './values';

export const SUBPROTOCOL = 'fwk-live.v2';
export const MAX_REQUEST_BYTES = 262144;
export const MAX_INCOMING_UNITS = 4194304;
export const BUSY_BUFFER = 1048576;
export const MAX_PRESENCE_BYTES = 1024;
export const MAX_PARTICIPANTS = 128;
export const CLOSE_PROTOCOL = 4400;
export const CLOSE_SIGNED_OUT = 4401;
export const CLOSE_WRONG_ACCOUNT = 4403;

/** The part of a browser WebSocket the client uses. */
export interface LiveSocketLike {
  readonly readyState: number;
  readonly protocol: string;
  readonly bufferedAmount: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export type UnavailableKind = 'offline' | 'busy' | 'timeout' | 'unknown';

export class LiveUnavailable extends Error {
  override name = 'LiveUnavailable';
  readonly kind: UnavailableKind;
  readonly retryAfterMs?: number;
  constructor(kind: UnavailableKind, retryAfterMs?: number) {
    super(kind);
    this.kind = kind;
    if (retryAfterMs !== undefined) this.retryAfterMs = retryAfterMs;
  }
}

export type EndReason = 'signed-out' | 'wrong-account' | 'access-removed' | 'update-required';

export interface Lease {
  token: string;
  replica: number;
  generation: string;
  expiresInMs: number;
}

export type Common =
  | { status: 'generation-changed'; generation: string }
  | { status: 'lease-lost' }
  | { status: 'ended'; reason: EndReason };

export type RegisterOutcome = { status: 'registered' } | { status: 'limit' } | { status: 'ended'; reason: EndReason };
export type AcquireOutcome =
  | { status: 'granted'; lease: Lease }
  | { status: 'held' }
  | { status: 'retired' }
  | { status: 'replica-limit' }
  | { status: 'source-changed' }
  | { status: 'unknown-instance' }
  | Common;
export type StateOutcome = { status: 'ok'; update: Uint8Array; vector: Uint8Array; revision: string } | Common;
export type SendOutcome =
  | { status: 'accepted'; revision: string; vector: Uint8Array }
  | { status: 'refused'; code: string }
  | Common;
export type CommandOutcome =
  | {
      status: 'committed';
      generation: string;
      revision: string;
      structureRevision: string;
      changed: boolean;
      row?: string;
      leaf?: string;
    }
  | { status: 'structure-changed' }
  | { status: 'refused'; code: string }
  | Common;

export interface Selection {
  leaf: string;
  anchor: string;
  head: string;
  typing: boolean;
}

export interface Participant {
  connection: string;
  member: string;
  name: string;
  mine: boolean;
  selection: Selection | null;
}

export interface Metadata {
  generation: string;
  revision: string;
  structureRevision: string;
  registry: unknown;
  draft: boolean;
}

export interface Watcher {
  receive(update: Uint8Array, generation: string): void;
  metadata?(meta: Metadata): void;
  presence?(event: { generation: string; participants: Participant[] }): void;
  presenceChange?(event: { generation: string; changed: Participant[]; removed: string[] }): void;
  connectionLost(): void;
}

export interface InstanceProof {
  id: string;
  proof: string;
}

export interface TransportOptions {
  account: string;
  open: () => LiveSocketLike;
  timeoutMs?: number;
  maxPending?: number;
  inFlight?: number;
  uuid?: () => string;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: Record<string, unknown> & { code: string } };

interface Pending {
  id: string;
  frame: string;
  sent: boolean;
  resolve(reply: Reply): void;
  reject(error: unknown): void;
  cleanup(): void;
}

const END_CODES: Record<'signed-out' | 'wrong-account', string> = {
  'signed-out': 'SIGN_IN_REQUIRED',
  'wrong-account': 'WRONG_ACCOUNT',
};

const SEND_REFUSALS = new Set([
  'INVALID_UPDATE',
  'UPDATE_LIMIT',
  'DOCUMENT_LIMIT',
  'FOREIGN_REPLICA',
  'UNKNOWN_FIELD',
  'FIELD_UNAVAILABLE',
  'INVALID_TEXT',
  'MISSING_PREFIX',
]);

const COMMAND_REFUSALS = new Set([
  'ROW_UNAVAILABLE',
  'INVALID_PLACEMENT',
  'INVALID_REGISTRY',
  'INVALID_FIELD',
  'INVALID_CHOICE',
  'INVALID_LANGUAGE',
  'INVALID_CARD',
  'NEEDS_FORMAT_2',
  'LIST_LIMIT',
  'DOCUMENT_LIMIT',
  'UPDATE_LIMIT',
  'DECK_LANGUAGE_LIMIT',
  'DECK_SIZE_LIMIT',
  'LANGUAGE_LIMIT',
  'CUSTOM_NAME',
  'INVALID_LANGUAGES',
  'FIELD_CHANGED',
  'UPDATE_REQUIRED',
  'OPERATION_LIMIT',
  'OWNER_ONLY',
]);

const UNAVAILABLE_CODES: Record<string, UnavailableKind> = {
  PREPARE_BUSY: 'busy',
  CONNECTION_LIMIT: 'busy',
  PREPARE_TIMEOUT: 'timeout',
  LIVE_CLOSED: 'offline',
  PREPARE_FAILED: 'unknown',
};

const ENDED_CODES: Record<string, EndReason> = {
  SIGN_IN_REQUIRED: 'signed-out',
  WRONG_ACCOUNT: 'wrong-account',
  ACCESS_DENIED: 'access-removed',
  UPDATE_REQUIRED: 'update-required',
};

/** The outcome shared by every request for an error code no request claimed. */
function commonOutcome(error: Record<string, unknown> & { code: string }): Common {
  const code = error.code;
  if (code === 'GENERATION_CHANGED') {
    if (!isUuid(error.generation)) throw new LiveProtocolError('generation');
    return { status: 'generation-changed', generation: error.generation };
  }
  if (code === 'LEASE_LOST') return { status: 'lease-lost' };
  const ended = ENDED_CODES[code];
  if (ended) return { status: 'ended', reason: ended };
  const unavailable = UNAVAILABLE_CODES[code];
  if (unavailable) {
    const retry = error.retryAfterMs;
    const valid = typeof retry === 'number' && Number.isFinite(retry) && retry >= 0;
    throw new LiveUnavailable(unavailable, valid ? retry : undefined);
  }
  throw new LiveProtocolError(`code ${code}`, 'code');
}

function check<T>(ok: boolean, value: T, what: string): T {
  if (!ok) throw new LiveProtocolError(what);
  return value;
}

function readParticipant(value: unknown): Participant {
  const what = 'a participant';
  if (!isRecord(value)) throw new LiveProtocolError(what);
  const { connection, member, name, mine, selection } = value;
  const id = (v: unknown) => typeof v === 'string' && v.length >= 1 && v.length <= 64;
  if (!id(connection) || !id(member)) throw new LiveProtocolError(what);
  if (typeof name !== 'string' || name.length < 1 || name.length > 160) throw new LiveProtocolError(what);
  if (typeof mine !== 'boolean') throw new LiveProtocolError(what);
  let read: Selection | null = null;
  if (selection !== null) {
    if (!isRecord(selection) || !isUuid(selection.leaf) || typeof selection.typing !== 'boolean')
      throw new LiveProtocolError(what);
    for (const end of [selection.anchor, selection.head]) {
      if (!isText(end)) throw new LiveProtocolError(what);
      decodeBase64(end, 64, 'a caret position');
    }
    read = {
      leaf: selection.leaf,
      anchor: selection.anchor as string,
      head: selection.head as string,
      typing: selection.typing,
    };
  }
  return { connection: connection as string, member: member as string, name, mine, selection: read };
}

function readParticipants(value: unknown, what: string): Participant[] {
  if (!Array.isArray(value) || value.length > MAX_PARTICIPANTS) throw new LiveProtocolError(what);
  return value.map(readParticipant);
}

export class LiveTransport {
  readonly account: string;
  private readonly openSocket: () => LiveSocketLike;
  private readonly timeoutMs: number;
  private readonly maxPending: number;
  private readonly inFlight: number;
  private readonly uuid: () => string;
  private socket: LiveSocketLike | null = null;
  private ready = false;
  private presenceSupported = false;
  private readyTimer: ReturnType<typeof setTimeout> | null = null;
  private ended: 'signed-out' | 'wrong-account' | 'closed' | null = null;
  private readonly pending = new Map<string, Pending>();
  private readonly watchers = new Map<string, Watcher>();

  constructor(options: TransportOptions) {
    this.account = options.account;
    this.openSocket = options.open;
    this.timeoutMs = options.timeoutMs ?? 20000;
    this.maxPending = options.maxPending ?? 32;
    this.inFlight = options.inFlight ?? 2;
    this.uuid = options.uuid ?? (() => crypto.randomUUID());
  }

  watch(document: string, watcher: Watcher): () => void {
    if (this.watchers.has(document)) throw new Error(`${document} already has a live owner.`);
    this.watchers.set(document, watcher);
    return () => {
      if (this.watchers.get(document) === watcher) this.watchers.delete(document);
    };
  }

  close(): void {
    if (this.ended === 'closed') return;
    this.ended = 'closed';
    const socket = this.socket;
    this.closed(1000);
    socket?.close(1000, 'closed');
  }

  async registerInstance(instance: InstanceProof, signal?: AbortSignal): Promise<RegisterOutcome> {
    return this.guard(async () => {
      const reply = await this.request(
        'register',
        { instance: { id: instance.id, proof: instance.proof } },
        signal,
      );
      if (reply.ok) return { status: 'registered' };
      if (reply.error.code === 'INSTANCE_LIMIT') return { status: 'limit' };
      let outcome: Common;
      try {
        outcome = commonOutcome(reply.error);
      } catch (error) {
        if (error instanceof LiveProtocolError) throw new LiveProtocolError(`register answered ${reply.error.code}`, 'code');
        throw error;
      }
      if (outcome.status !== 'ended') throw new LiveProtocolError(`register answered ${reply.error.code}`, 'code');
      return outcome;
    });
  }

  async acquire(
    request: {
      instance: InstanceProof;
      document: string;
      generation: string | null;
      allocation: string;
      lease: string | null;
    },
    signal?: AbortSignal,
  ): Promise<AcquireOutcome> {
    return this.guard(async () => {
      const reply = await this.request(
        'acquire',
        {
          document: request.document,
          generation: request.generation,
          instance: { id: request.instance.id, proof: request.instance.proof },
          allocation: request.allocation,
          lease: request.lease,
        },
        signal,
      );
      if (reply.ok) {
        const v = check(isRecord(reply.value), reply.value as Record<string, unknown>, 'the lease');
        const token = check(isText(v.lease), v.lease as string, 'lease');
        const replica = check(isReplica(v.replica), v.replica as number, 'replica');
        const generation = check(isUuid(v.generation), v.generation as string, 'generation');
        const expires = v.expiresInMs;
        const valid = typeof expires === 'number' && Number.isFinite(expires) && expires >= 0;
        check(valid, 0, 'expiresInMs');
        return { status: 'granted', lease: { token, replica, generation, expiresInMs: expires as number } };
      }
      switch (reply.error.code) {
        case 'LEASE_HELD':
          return { status: 'held' };
        case 'REPLICA_RETIRED':
          return { status: 'retired' };
        case 'REPLICA_LIMIT':
          return { status: 'replica-limit' };
        case 'SOURCE_CHANGED':
          return { status: 'source-changed' };
        case 'INSTANCE_INVALID':
          return { status: 'unknown-instance' };
      }
      return commonOutcome(reply.error);
    });
  }

  async state(
    request: { document: string; lease: Lease; vector: Uint8Array },
    signal?: AbortSignal,
  ): Promise<StateOutcome> {
    return this.guard(async () => {
      const { document, lease } = request;
      const reply = await this.request(
        'state',
        {
          document,
          generation: lease.generation,
          lease: lease.token,
          vector: encodeBase64(request.vector),
        },
        signal,
      );
      if (!reply.ok) return commonOutcome(reply.error);
      const v = check(isRecord(reply.value), reply.value as Record<string, unknown>, 'the state');
      const update = decodeBase64(v.update, MAX_PAYLOAD, 'update');
      const vector = decodeBase64(v.vector, MAX_PAYLOAD, 'vector');
      const revision = check(isRevision(v.revision), v.revision as string, 'revision');
      const structureRevision = check(isRevision(v.structureRevision), v.structureRevision as string, 'structureRevision');
      const draft = check(typeof v.draft === 'boolean', v.draft as boolean, 'draft');
      this.watchers.get(document)?.metadata?.({
        generation: lease.generation,
        revision,
        structureRevision,
        registry: v.registry ?? null,
        draft,
      });
      return { status: 'ok', update, vector, revision };
    });
  }

  async send(
    request: { document: string; lease: Lease; operation: string; update: Uint8Array },
    signal?: AbortSignal,
  ): Promise<SendOutcome> {
    return this.guard(async () => {
      const reply = await this.request(
        'send',
        {
          document: request.document,
          generation: request.lease.generation,
          lease: request.lease.token,
          operation: request.operation,
          update: encodeBase64(request.update),
        },
        signal,
      );
      if (!reply.ok) {
        if (SEND_REFUSALS.has(reply.error.code)) return { status: 'refused', code: reply.error.code };
        return commonOutcome(reply.error);
      }
      const v = check(isRecord(reply.value), reply.value as Record<string, unknown>, 'the send');
      const revision = check(isRevision(v.revision), v.revision as string, 'revision');
      const vector = decodeBase64(v.vector, MAX_PAYLOAD, 'vector');
      return { status: 'accepted', revision, vector };
    });
  }

  async command(
    request: {
      document: string;
      lease: Lease;
      operation: string;
      base: string;
      intent: { type: 'command'; command: Record<string, unknown> };
    },
    signal?: AbortSignal,
  ): Promise<CommandOutcome> {
    return this.guard(async () => {
      const reply = await this.request(
        'command',
        {
          document: request.document,
          generation: request.lease.generation,
          lease: request.lease.token,
          operation_id: request.operation,
          base_revision: request.base,
          command: request.intent.command,
        },
        signal,
      );
      if (!reply.ok) {
        const code = reply.error.code;
        if (code === 'REVISION_CHANGED') return { status: 'structure-changed' };
        if (COMMAND_REFUSALS.has(code)) return { status: 'refused', code };
        return commonOutcome(reply.error);
      }
      const v = check(isRecord(reply.value), reply.value as Record<string, unknown>, 'the command');
      const generation = check(isUuid(v.generation), v.generation as string, 'generation');
      const revision = check(isRevision(v.revision), v.revision as string, 'revision');
      const structureRevision = check(isRevision(v.structureRevision), v.structureRevision as string, 'structureRevision');
      const changed = check(typeof v.changed === 'boolean', v.changed as boolean, 'changed');
      const outcome: CommandOutcome = { status: 'committed', generation, revision, structureRevision, changed };
      if (v.row !== undefined) outcome.row = check(isUuid(v.row), v.row as string, 'row');
      if (v.leaf !== undefined) outcome.leaf = check(isUuid(v.leaf), v.leaf as string, 'leaf');
      return outcome;
    });
  }

  async release(request: { document: string; lease: Lease }): Promise<void> {
    await this.leaseRequest('release', request);
  }

  async retire(request: { document: string; lease: Lease }): Promise<void> {
    await this.leaseRequest('retire', request);
  }

  presence(request: { document: string; lease: Lease; selection: Selection | null }): 'busy' | 'unsupported' | 'sent' {
    const socket = this.socket;
    if (!socket || !this.ready || socket.bufferedAmount > 0) return 'busy';
    if (!this.presenceSupported) return 'unsupported';
    const s = request.selection;
    const frame = JSON.stringify({
      action: 'presence',
      document: request.document,
      generation: request.lease.generation,
      lease: request.lease.token,
      selection: s === null ? null : { leaf: s.leaf, anchor: s.anchor, head: s.head, typing: s.typing },
    });
    if (utf8Length(frame) > MAX_PRESENCE_BYTES) throw new RangeError('A live presence frame is over its limit.');
    socket.send(frame);
    return 'sent';
  }

  private async leaseRequest(action: 'release' | 'retire', request: { document: string; lease: Lease }) {
    return this.guard(async () => {
      const reply = await this.request(action, {
        document: request.document,
        generation: request.lease.generation,
        lease: request.lease.token,
      });
      if (!reply.ok) commonOutcome(reply.error);
    });
  }

  private async guard<T>(run: () => Promise<T>): Promise<T> {
    try {
      return await run();
    } catch (error) {
      if (error instanceof LiveProtocolError && error.kind === 'malformed') {
        this.violation();
        throw new LiveUnavailable('unknown');
      }
      throw error;
    }
  }

  private request(action: string, fields: Record<string, unknown>, signal?: AbortSignal): Promise<Reply> {
    if (signal?.aborted) return Promise.reject(signal.reason);
    if (this.ended === 'closed') return Promise.reject(new LiveUnavailable('offline'));
    if (this.ended) return Promise.resolve({ ok: false, error: { code: END_CODES[this.ended] } });
    if (this.pending.size >= this.maxPending) return Promise.reject(new LiveUnavailable('busy'));
    const id = this.uuid();
    const frame = JSON.stringify({ id, action, ...fields });
    if (utf8Length(frame) > MAX_REQUEST_BYTES)
      return Promise.reject(new RangeError(`A live ${action} request is over the frame limit.`));
    return new Promise<Reply>((resolve, reject) => {
      let timer: ReturnType<typeof setTimeout> | null = null;
      const onAbort = () => this.settle(id, { error: signal?.reason });
      const entry: Pending = {
        id,
        frame,
        sent: false,
        resolve,
        reject,
        cleanup: () => {
          if (timer !== null) clearTimeout(timer);
          signal?.removeEventListener('abort', onAbort);
        },
      };
      this.pending.set(id, entry);
      timer = setTimeout(() => this.settle(id, { error: new LiveUnavailable('timeout') }), this.timeoutMs);
      signal?.addEventListener('abort', onAbort, { once: true });
      this.connect();
      this.pump();
    });
  }

  private settle(id: string, result: { reply?: Reply; error?: unknown }): void {
    const entry = this.pending.get(id);
    if (!entry) return;
    this.pending.delete(id);
    entry.cleanup();
    if (result.reply) entry.resolve(result.reply);
    else entry.reject(result.error);
  }

  private pump(): void {
    const socket = this.socket;
    if (!socket || !this.ready) return;
    let sent = 0;
    for (const entry of this.pending.values()) if (entry.sent) sent++;
    for (const entry of [...this.pending.values()]) {
      if (entry.sent) continue;
      if (sent >= this.inFlight) break;
      if (socket.bufferedAmount > BUSY_BUFFER) {
        this.settle(entry.id, { error: new LiveUnavailable('busy') });
        continue;
      }
      entry.sent = true;
      sent++;
      socket.send(entry.frame);
    }
  }

  private connect(): void {
    if (this.socket || this.ended) return;
    const socket = this.openSocket();
    this.socket = socket;
    this.ready = false;
    this.readyTimer = setTimeout(() => {
      if (this.socket !== socket) return;
      this.closed(1000);
      socket.close(1000, 'no ready');
    }, this.timeoutMs);
    socket.onopen = () => {
      if (this.socket !== socket) return;
      if (socket.protocol !== SUBPROTOCOL) {
        this.closed(CLOSE_PROTOCOL);
        socket.close(CLOSE_PROTOCOL, 'protocol');
      }
    };
    socket.onmessage = (event) => {
      if (this.socket !== socket) return;
      try {
        this.read(event.data);
      } catch (error) {
        if ((error instanceof LiveProtocolError && error.kind === 'malformed') || error instanceof SyntaxError) {
          this.violation();
          return;
        }
        throw error;
      }
    };
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.closed(event.code);
    };
    socket.onerror = () => {};
  }

  private violation(): void {
    const socket = this.socket;
    if (!socket) return;
    this.closed(CLOSE_PROTOCOL);
    socket.close(CLOSE_PROTOCOL, 'protocol');
  }

  private closed(code: number): void {
    const wasReady = this.ready;
    this.socket = null;
    this.ready = false;
    this.presenceSupported = false;
    if (this.readyTimer !== null) clearTimeout(this.readyTimer);
    this.readyTimer = null;
    if (code === CLOSE_SIGNED_OUT) this.end('signed-out');
    else if (code === CLOSE_WRONG_ACCOUNT) this.end('wrong-account');
    for (const entry of [...this.pending.values()]) {
      this.settle(entry.id, { error: new LiveUnavailable(entry.sent ? 'unknown' : 'offline') });
    }
    if (wasReady) for (const watcher of [...this.watchers.values()]) watcher.connectionLost();
  }

  private end(reason: 'signed-out' | 'wrong-account'): void {
    if (this.ended === 'closed') return;
    this.ended = reason;
    for (const entry of [...this.pending.values()]) {
      this.settle(entry.id, { reply: { ok: false, error: { code: END_CODES[reason] } } });
    }
  }

  private read(data: unknown): void {
    if (typeof data !== 'string') throw new LiveProtocolError('a binary frame');
    if (data.length > MAX_INCOMING_UNITS) throw new LiveProtocolError('a frame over the limit');
    const frame: unknown = JSON.parse(data);
    if (!isRecord(frame)) throw new LiveProtocolError('not an object');
    if (frame.event === 'ready') {
      if (this.ready) throw new LiveProtocolError('a second ready');
      if (this.readyTimer !== null) clearTimeout(this.readyTimer);
      this.readyTimer = null;
      if (frame.account === this.account) {
        this.ready = true;
        this.presenceSupported = Array.isArray(frame.capabilities) && frame.capabilities.includes('presence');
        this.pump();
      } else {
        const socket = this.socket;
        this.end('wrong-account');
        this.closed(1000);
        socket?.close(1000, 'another account');
      }
      return;
    }
    if (!this.ready) throw new LiveProtocolError('a message before ready');
    if (frame.event === 'update') return this.readUpdate(frame);
    if (frame.event === 'presence') return this.readPresence(frame);
    if (frame.event === 'presence-change') return this.readPresenceChange(frame);
    this.readReply(frame);
  }

  private readUpdate(frame: Record<string, unknown>): void {
    const document = check(isText(frame.document), frame.document as string, 'document');
    const generation = check(isUuid(frame.generation), frame.generation as string, 'generation');
    const revision = check(isRevision(frame.revision), frame.revision as string, 'revision');
    const structureRevision = check(isRevision(frame.structureRevision), frame.structureRevision as string, 'structureRevision');
    const update = decodeBase64(frame.update, MAX_PAYLOAD, 'update');
    const draft = check(typeof frame.draft === 'boolean', frame.draft as boolean, 'draft');
    const watcher = this.watchers.get(document);
    if (!watcher) return;
    watcher.receive(update, generation);
    watcher.metadata?.({ generation, revision, structureRevision, registry: frame.registry ?? null, draft });
  }

  private readPresence(frame: Record<string, unknown>): void {
    const document = check(isText(frame.document), frame.document as string, 'document');
    const generation = check(isUuid(frame.generation), frame.generation as string, 'generation');
    const participants = readParticipants(frame.participants, 'participants');
    const connections = new Set(participants.map((p) => p.connection));
    check(connections.size === participants.length, 0, 'participants');
    this.watchers.get(document)?.presence?.({ generation, participants });
  }

  private readPresenceChange(frame: Record<string, unknown>): void {
    const document = check(isText(frame.document), frame.document as string, 'document');
    const generation = check(isUuid(frame.generation), frame.generation as string, 'generation');
    const changed = readParticipants(frame.changed, 'changed');
    const removed = frame.removed;
    const goodIds =
      Array.isArray(removed) &&
      removed.length <= MAX_PARTICIPANTS &&
      removed.every((id) => typeof id === 'string' && id.length >= 1 && id.length <= 64);
    check(goodIds, 0, 'removed');
    const all = [...changed.map((p) => p.connection), ...(removed as string[])];
    check(all.length > 0 && new Set(all).size === all.length, 0, 'presence change');
    this.watchers.get(document)?.presenceChange?.({ generation, changed, removed: removed as string[] });
  }

  private readReply(frame: Record<string, unknown>): void {
    const id = frame.id;
    if (typeof id !== 'string' || !this.pending.has(id)) return;
    if (frame.ok === true) {
      this.settle(id, { reply: { ok: true, value: frame.value } });
    } else if (frame.ok === false) {
      const error = frame.error;
      if (!isRecord(error) || !isText(error.code)) throw new LiveProtocolError('an error without code');
      this.settle(id, { reply: { ok: false, error: error as Record<string, unknown> & { code: string } } });
    } else {
      throw new LiveProtocolError('a reply without ok');
    }
    this.pump();
  }
}

