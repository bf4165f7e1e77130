import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import { LiveTransport, LiveUnavailable, type Lease, type Watcher } from '../../src/live/transport';
import { LiveProtocolError, compareRevisions, decodeBase64, encodeBase64, isReplica, isRevision } from '../../src/live/values';
import { LocksUnavailable, acquireInstance, registerInstance } from '../../src/live/instance';
import { PresencePacer, decodeCaret, encodeCaret, type Delivery } from '../../src/live/presence';
import { FakeLocks, seeded, seededUuid, socketFactory, type FakeSocket } from './fake_socket';
import { MemoryStore } from './memory_store';

const ACCOUNT = 'acct-1';
const DOC = 'deck-1/card-1';
const GEN = '11111111-1111-4111-8111-111111111111';
const LEASE: Lease = { token: 'lease-1', replica: 7, generation: GEN, expiresInMs: 30000 };
const OP = '22222222-2222-4222-8222-222222222222';
const INSTANCE = { id: '33333333-3333-4333-8333-333333333333', proof: 'secret-proof-value-never-shown' };

function setup(options: { inFlight?: number; maxPending?: number } = {}) {
  const sockets = socketFactory();
  const transport = new LiveTransport({ account: ACCOUNT, open: sockets.open, uuid: seededUuid(seeded(1)), ...options });
  return { sockets, transport };
}

function live(socket: FakeSocket, account = ACCOUNT) {
  socket.open();
  socket.ready(account);
}

const send = (transport: LiveTransport) =>
  transport.send({ document: DOC, lease: LEASE, operation: OP, update: new Uint8Array([0, 0]) });

async function settled<T>(promise: Promise<T>): Promise<{ value?: T; error?: unknown }> {
  try {
    return { value: await promise };
  } catch (error) {
    return { error };
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('value rules', () => {
  const sixteen = '1234567890123456';
  it.each([
    ['revision 0', () => isRevision('0'), true],
    ['revision with a leading zero', () => isRevision('0123'), false],
    ['revision of 16 digits', () => isRevision(sixteen), true],
    ['revision of 17 digits', () => isRevision(sixteen + '7'), false],
    ['revision as a number', () => isRevision(5), false],
    ['replica 1', () => isReplica(1), false],
    ['replica 2', () => isReplica(2), true],
    ['replica 4294967295', () => isReplica(4294967295), true],
    ['replica 4294967296', () => isReplica(4294967296), false],
    ['replica 2.5', () => isReplica(2.5), false],
  ])('%s', (_name, run, expected) => {
    expect(run()).toBe(expected);
  });

  it.each([
    ['one padded group of one byte', 'QQ==', 1048576, [65]],
    ['non-zero padding bits', 'QR==', 1048576, null],
    ['missing padding', 'QQ', 1048576, null],
    ['URL-safe alphabet', '-_-_', 1048576, null],
    ['padding inside the text', 'QQ==QUFB', 1048576, null],
    ['three padding characters', 'Q===', 1048576, null],
    ['a line break', 'QUFB\nQUFB', 1048576, null],
    ['exactly the bound', 'AAAA', 3, [0, 0, 0]],
    ['decoded over the bound', 'AAAA', 2, null],
    ['text longer than the bound allows', 'AAAAAAAA', 3, null],
  ])('Base64: %s', (_name, text, max, bytes) => {
    if (bytes === null) expect(() => decodeBase64(text, max)).toThrow(LiveProtocolError);
    else expect([...decodeBase64(text, max)]).toEqual(bytes);
  });

  it('encodes large payloads in slices and reads them back', () => {
    const bytes = new Uint8Array(100000).map((_, i) => i * 7);
    const back = decodeBase64(encodeBase64(bytes));
    expect(back.length === bytes.length && back.every((b, i) => b === bytes[i])).toBe(true);
  });

  it('compares revisions beyond the safe integer range exactly', () => {
    expect(compareRevisions('9007199254740993', '9007199254740992')).toBe(1);
    expect(compareRevisions('10', '9')).toBe(1);
    expect(compareRevisions('42', '42')).toBe(0);
  });
});

describe('connection', () => {
  it('waits for ready before sending and sends at most two unanswered', async () => {
    const { sockets, transport } = setup();
    const calls = [send(transport), send(transport), send(transport)];
    const socket = sockets.last;
    socket.open();
    expect(socket.sent).toEqual([]);
    socket.ready(ACCOUNT);
    const [first, second] = socket.requests();
    expect(socket.requests()).toHaveLength(2);
    expect(first).toMatchObject({ action: 'send', document: DOC, generation: GEN, lease: 'lease-1', operation: OP });
    expect(Object.keys(first)).toEqual(['id', 'action', 'document', 'generation', 'lease', 'operation', 'update']);
    socket.reply(first.id, { revision: '4', vector: 'AA==' });
    expect(socket.requests()).toHaveLength(3);
    socket.reply(second.id, { revision: '5', vector: 'AA==' });
    socket.reply(socket.requests()[2].id, { revision: '6', vector: 'AA==' });
    const outcomes = await Promise.all(calls);
    expect(outcomes.map((o) => o.status === 'accepted' && o.revision)).toEqual(['4', '5', '6']);
  });

  it('fails two unanswered requests as unknown and a queued one as offline when the socket closes', async () => {
    const { sockets, transport } = setup();
    const calls = [send(transport), send(transport), send(transport)].map(settled);
    live(sockets.last);
    sockets.last.drop(1006);
    const kinds = (await Promise.all(calls)).map((r) => (r.error as LiveUnavailable).kind);
    expect(kinds).toEqual(['unknown', 'unknown', 'offline']);
  });

  it('opens a new socket only for the next request', async () => {
    const { sockets, transport } = setup();
    const first = settled(send(transport));
    live(sockets.last);
    sockets.last.drop(1006);
    await first;
    expect(sockets.sockets).toHaveLength(1);
    void settled(send(transport));
    expect(sockets.sockets).toHaveLength(2);
  });

  it('ends for good when ready names another account', async () => {
    const { sockets, transport } = setup();
    const pending = send(transport);
    live(sockets.last, 'someone-else');
    expect(sockets.last.closedWith).toEqual({ code: 1000, reason: 'another account' });
    expect(await pending).toEqual({ status: 'ended', reason: 'wrong-account' });
    expect(await send(transport)).toEqual({ status: 'ended', reason: 'wrong-account' });
    expect(sockets.sockets).toHaveLength(1);
  });

  it.each([
    [4401, 'signed-out'],
    [4403, 'wrong-account'],
  ])('a close with %i ends later requests with %s without a socket', async (code, reason) => {
    const { sockets, transport } = setup();
    const first = settled(send(transport));
    live(sockets.last);
    sockets.last.drop(code);
    await first;
    expect(await send(transport)).toEqual({ status: 'ended', reason });
    expect(sockets.sockets).toHaveLength(1);
  });

  it('fails requests offline after its own close and closes with 1000', async () => {
    const { sockets, transport } = setup();
    const first = settled(send(transport));
    live(sockets.last);
    transport.close();
    expect(sockets.last.closedWith).toEqual({ code: 1000, reason: 'closed' });
    expect(((await first).error as LiveUnavailable).kind).toBe('unknown');
    expect(((await settled(send(transport))).error as LiveUnavailable).kind).toBe('offline');
  });

  it('closes a socket without ready after the time-out, and one with another subprotocol at once', async () => {
    const { sockets, transport } = setup();
    void settled(send(transport));
    sockets.last.open();
    vi.advanceTimersByTime(20000);
    expect(sockets.last.closedWith).toEqual({ code: 1000, reason: 'no ready' });
    void settled(send(transport));
    sockets.last.open('other.v1');
    expect(sockets.last.closedWith).toEqual({ code: 4400, reason: 'protocol' });
  });

  it('times a request out after 20 seconds', async () => {
    const { sockets, transport } = setup();
    const call = settled(send(transport));
    live(sockets.last);
    vi.advanceTimersByTime(20000);
    expect(((await call).error as LiveUnavailable).kind).toBe('timeout');
  });

  it('fails busy beyond the queue bound and when the socket buffers too much', async () => {
    const { sockets, transport } = setup({ maxPending: 2 });
    void settled(send(transport));
    void settled(send(transport));
    expect(((await settled(send(transport))).error as LiveUnavailable).kind).toBe('busy');
    const other = setup();
    const calls = [send(other.transport), send(other.transport)].map(settled);
    other.sockets.last.open();
    other.sockets.last.bufferedAmount = 1048577;
    other.sockets.last.ready(ACCOUNT);
    expect((await Promise.all(calls)).map((r) => (r.error as LiveUnavailable).kind)).toEqual(['busy', 'busy']);
    expect(sockets.last.sent).toEqual([]);
  });

  it('rejects an oversized request and sends nothing', async () => {
    const { sockets, transport } = setup();
    const call = transport.send({ document: DOC, lease: LEASE, operation: OP, update: new Uint8Array(200000) });
    await expect(call).rejects.toThrow(new RangeError('A live send request is over the frame limit.'));
    expect(sockets.sockets).toHaveLength(0);
  });

  it('rejects with the abort reason', async () => {
    const { sockets, transport } = setup();
    const controller = new AbortController();
    const call = settled(transport.state({ document: DOC, lease: LEASE, vector: new Uint8Array([0]) }, controller.signal));
    live(sockets.last);
    controller.abort(new Error('stop'));
    expect(((await call).error as Error).message).toBe('stop');
  });
});

describe('frames from the service', () => {
  const update = (extra: Record<string, unknown> = {}) => ({
    event: 'update',
    document: DOC,
    generation: GEN,
    revision: '3',
    structureRevision: '2',
    update: 'AAA=',
    draft: false,
    ...extra,
  });
  const participant = (connection: string) => ({ connection, member: 'm', name: 'Ana', mine: false, selection: null });

  it.each([
    ['a reply without ok', { id: 'X', value: 1 }],
    ['a binary frame', new Uint8Array([1])],
    ['not JSON', '{nope'],
    ['an array', [1]],
    ['a second ready', { event: 'ready', account: ACCOUNT, capabilities: [] }],
    ['an update with a bad revision', update({ revision: '01' })],
    ['an update for nobody with bad Base64', update({ document: 'other/doc', update: 'QR==' })],
    ['a presence change naming one connection twice', { event: 'presence-change', document: DOC, generation: GEN, changed: [participant('c1')], removed: ['c1'] }],
    ['an empty presence change', { event: 'presence-change', document: DOC, generation: GEN, changed: [], removed: [] }],
    ['presence with a repeated connection', { event: 'presence', document: DOC, generation: GEN, participants: [participant('c'), participant('c')] }],
  ])('%s closes with 4400 and the sent request fails unknown', async (_name, frame) => {
    const { sockets, transport } = setup();
    const call = settled(send(transport));
    live(sockets.last);
    const id = sockets.last.requests()[0].id;
    const raw = frame as { id?: string };
    if (raw && typeof raw === 'object' && raw.id === 'X') raw.id = id;
    if (frame instanceof Uint8Array) sockets.last.onmessage?.({ data: frame });
    else sockets.last.push(frame);
    expect(sockets.last.closedWith).toEqual({ code: 4400, reason: 'protocol' });
    expect(((await call).error as LiveUnavailable).kind).toBe('unknown');
  });

  it('closes with 4400 on anything before ready', () => {
    const { sockets, transport } = setup();
    void settled(send(transport));
    sockets.last.open();
    sockets.last.push(update());
    expect(sockets.last.closedWith?.code).toBe(4400);
  });

  it('drops a reply with an unknown id and an update nobody watches without closing', async () => {
    const { sockets, transport } = setup();
    const call = send(transport);
    live(sockets.last);
    sockets.last.reply('no-such-id', {});
    sockets.last.push(update({ document: 'other/doc' }));
    expect(sockets.last.closedWith).toBeNull();
    sockets.last.reply(sockets.last.requests()[0].id, { revision: '1', vector: 'AA==' });
    expect((await call).status).toBe('accepted');
  });

  it('hands updates, metadata and presence to the watcher of the document', () => {
    const { sockets, transport } = setup();
    const seen: unknown[] = [];
    const watcher: Watcher = {
      receive: (bytes, generation) => seen.push(['receive', [...bytes], generation]),
      metadata: (meta) => seen.push(['metadata', meta]),
      presence: (event) => seen.push(['presence', event.participants.length]),
      presenceChange: (event) => seen.push(['change', event.removed]),
      connectionLost: () => seen.push(['lost']),
    };
    const unwatch = transport.watch(DOC, watcher);
    expect(() => transport.watch(DOC, watcher)).toThrow(`${DOC} already has a live owner.`);
    void settled(send(transport));
    live(sockets.last);
    sockets.last.push(update({ registry: { version: 1 } }));
    sockets.last.push({ event: 'presence', document: DOC, generation: GEN, participants: [participant('a'), participant('b')] });
    sockets.last.push({ event: 'presence-change', document: DOC, generation: GEN, changed: [], removed: ['a'] });
    sockets.last.drop(1006);
    unwatch();
    expect(seen).toEqual([
      ['receive', [0, 0], GEN],
      ['metadata', { generation: GEN, revision: '3', structureRevision: '2', registry: { version: 1 }, draft: false }],
      ['presence', 2],
      ['change', ['a']],
      ['lost'],
    ]);
  });
});

describe('outcomes', () => {
  async function answer(call: (t: LiveTransport) => Promise<unknown>, error: Record<string, unknown>) {
    const { sockets, transport } = setup();
    const result = settled(call(transport));
    live(sockets.last);
    sockets.last.push({ id: sockets.last.requests()[0].id, ok: false, error });
    return result;
  }
  const acquire = (t: LiveTransport) =>
    t.acquire({ instance: INSTANCE, document: DOC, generation: null, allocation: OP, lease: null });
  const command = (t: LiveTransport) =>
    t.command({ document: DOC, lease: LEASE, operation: OP, base: '4', intent: { type: 'command', command: { type: 'set_choice' } } });
  const register = (t: LiveTransport) => t.registerInstance(INSTANCE);

  it.each([
    ['acquire', acquire, { code: 'LEASE_HELD' }, { status: 'held' }],
    ['acquire', acquire, { code: 'REPLICA_RETIRED' }, { status: 'retired' }],
    ['acquire', acquire, { code: 'INSTANCE_INVALID' }, { status: 'unknown-instance' }],
    ['acquire', acquire, { code: 'GENERATION_CHANGED', generation: GEN }, { status: 'generation-changed', generation: GEN }],
    ['acquire', acquire, { code: 'ACCESS_DENIED' }, { status: 'ended', reason: 'access-removed' }],
    ['send', send, { code: 'MISSING_PREFIX' }, { status: 'refused', code: 'MISSING_PREFIX' }],
    ['send', send, { code: 'LEASE_LOST' }, { status: 'lease-lost' }],
    ['send', send, { code: 'UPDATE_REQUIRED' }, { status: 'ended', reason: 'update-required' }],
    ['command', command, { code: 'REVISION_CHANGED' }, { status: 'structure-changed' }],
    ['command', command, { code: 'UPDATE_REQUIRED' }, { status: 'refused', code: 'UPDATE_REQUIRED' }],
    ['command', command, { code: 'FIELD_CHANGED' }, { status: 'refused', code: 'FIELD_CHANGED' }],
    ['register', register, { code: 'INSTANCE_LIMIT' }, { status: 'limit' }],
    ['register', register, { code: 'SIGN_IN_REQUIRED' }, { status: 'ended', reason: 'signed-out' }],
  ])('%s answering %o gives %o', async (_name, call, error, outcome) => {
    expect((await answer(call, error)).value).toEqual(outcome);
  });

  it.each([
    [send, { code: 'PREPARE_BUSY', retryAfterMs: 1500 }, 'busy', 1500],
    [send, { code: 'CONNECTION_LIMIT', retryAfterMs: -1 }, 'busy', undefined],
    [send, { code: 'PREPARE_TIMEOUT' }, 'timeout', undefined],
    [send, { code: 'LIVE_CLOSED' }, 'offline', undefined],
    [command, { code: 'PREPARE_FAILED' }, 'unknown', undefined],
  ])('%# fails unavailable', async (call, error, kind, retry) => {
    const failure = (await answer(call, error)).error as LiveUnavailable;
    expect(failure).toBeInstanceOf(LiveUnavailable);
    expect([failure.kind, failure.retryAfterMs]).toEqual([kind, retry]);
  });

  it.each([
    [send, { code: 'WHAT_IS_THIS' }, 'code WHAT_IS_THIS'],
    [register, { code: 'LEASE_LOST' }, 'register answered LEASE_LOST'],
  ])('an unknown code fails with a protocol error of kind code', async (call, error, what) => {
    const failure = (await answer(call, error)).error as LiveProtocolError;
    expect([failure.name, failure.kind, failure.message]).toEqual([
      'LiveProtocolError',
      'code',
      `The live server's answer couldn't be read: ${what}.`,
    ]);
  });

  it('a malformed value closes with 4400 and never carries the instance proof', async () => {
    const { sockets, transport } = setup();
    const result = settled(acquire(transport));
    live(sockets.last);
    const frame = sockets.last.requests()[0];
    expect(frame.instance).toEqual(INSTANCE);
    sockets.last.reply(frame.id, { lease: 't', replica: 1, generation: GEN, expiresInMs: 10 });
    const error = (await result).error as LiveUnavailable;
    expect(error.kind).toBe('unknown');
    expect(sockets.last.closedWith?.code).toBe(4400);
    expect(`${error.message} ${error.stack}`).not.toContain(INSTANCE.proof);
  });

  it('a state answer feeds the watcher with the lease generation before returning', async () => {
    const { sockets, transport } = setup();
    const metas: unknown[] = [];
    transport.watch(DOC, { receive: () => {}, connectionLost: () => {}, metadata: (m) => metas.push(m) });
    const result = transport.state({ document: DOC, lease: LEASE, vector: new Uint8Array([0]) });
    live(sockets.last);
    const frame = sockets.last.requests()[0];
    expect(frame).toMatchObject({ action: 'state', generation: GEN, lease: 'lease-1', vector: 'AA==' });
    sockets.last.reply(frame.id, { update: 'AAA=', vector: 'AA==', revision: '9', structureRevision: '3', draft: true });
    expect(await result).toMatchObject({ status: 'ok', revision: '9' });
    expect(metas).toEqual([{ generation: GEN, revision: '9', structureRevision: '3', registry: null, draft: true }]);
  });
});

describe('presence', () => {
  it('answers busy while the socket buffers and unsupported without the capability', async () => {
    const { sockets, transport } = setup();
    const request = { document: DOC, lease: LEASE, selection: null };
    expect(transport.presence(request)).toBe('busy');
    void settled(send(transport));
    sockets.last.open();
    sockets.last.ready(ACCOUNT, []);
    expect(transport.presence(request)).toBe('unsupported');
    const other = setup();
    void settled(send(other.transport));
    live(other.sockets.last);
    other.sockets.last.bufferedAmount = 10;
    expect(other.transport.presence(request)).toBe('busy');
    other.sockets.last.bufferedAmount = 0;
    expect(other.transport.presence(request)).toBe('sent');
    const huge = { leaf: GEN, anchor: 'A'.repeat(600), head: 'A'.repeat(600), typing: false };
    expect(() => other.transport.presence({ ...request, selection: huge })).toThrow(
      new RangeError('A live presence frame is over its limit.'),
    );
  });

  it('paces deliveries: a gap of 125 ms, refresh every 5000 ms idle and 1000 ms typing', () => {
    const times: Array<[number, boolean]> = [];
    const start = Date.now();
    const pacer = new PresencePacer(
      (_s, typing) => {
        times.push([Date.now() - start, typing]);
        return 'sent';
      },
      undefined,
      Date.now,
    );
    pacer.leased();
    expect(times).toEqual([[0, false]]);
    const caret = { leaf: GEN, anchor: 'AA==', head: 'AA==' };
    pacer.select(caret);
    vi.advanceTimersByTime(124);
    expect(times).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(times.at(-1)).toEqual([125, false]);
    vi.advanceTimersByTime(5000);
    expect(times.at(-1)).toEqual([5125, false]);
    pacer.typed();
    vi.advanceTimersByTime(125);
    expect(times.at(-1)).toEqual([5250, true]);
    vi.advanceTimersByTime(3000);
    // typing stops at 6125: one delivery without the flag, then the idle refresh
    expect(times.slice(-1)).toEqual([[6125, false]]);
    pacer.dispose();
  });

  it('retries after 125 ms when busy and pauses when unsupported', () => {
    const answers: Delivery[] = ['busy', 'sent', 'unsupported'];
    let calls = 0;
    const pacer = new PresencePacer(() => answers[Math.min(calls++, 2)]);
    pacer.leased();
    expect(calls).toBe(1);
    vi.advanceTimersByTime(125);
    expect(calls).toBe(2);
    pacer.select({ leaf: GEN, anchor: 'AA==', head: 'AA==' });
    vi.advanceTimersByTime(125);
    expect(calls).toBe(3);
    vi.advanceTimersByTime(20000);
    expect(calls).toBe(3);
  });

  it('encodes caret positions that survive concurrent edits and rejects those of another text', () => {
    const a = new Y.Doc();
    a.clientID = 5;
    const text = a.getText('leaf-a');
    text.insert(0, 'hello');
    const caret = encodeCaret(text, 99);
    const b = new Y.Doc();
    Y.applyUpdate(b, Y.encodeStateAsUpdate(a));
    b.getText('leaf-a').insert(0, '>> ');
    expect(decodeCaret(b, b.getText('leaf-a'), caret)).toBe(8);
    expect(decodeCaret(b, b.getText('leaf-b'), caret)).toBeNull();
    expect(decodeCaret(b, b.getText('leaf-a'), 'QR==')).toBeNull();
  });
});

describe('instances', () => {
  it('gives two pages of one account different instances and reuses a freed one', async () => {
    const store = new MemoryStore();
    const locks = new FakeLocks();
    const uuid = seededUuid(seeded(3));
    const first = await acquireInstance(ACCOUNT, { store, locks, uuid });
    const second = await acquireInstance(ACCOUNT, { store, locks, uuid });
    expect(first.record.id).not.toBe(second.record.id);
    expect(first.record.proof).toMatch(/^[A-Za-z0-9_-]{43}$/);
    first.release();
    first.release();
    await Promise.resolve();
    const third = await acquireInstance(ACCOUNT, { store, locks, uuid });
    expect(third.record.id).toBe(first.record.id);
    expect(await store.instances(ACCOUNT)).toHaveLength(2);
  });

  it('refuses without a lock service', async () => {
    await expect(acquireInstance(ACCOUNT, { store: new MemoryStore(), locks: null })).rejects.toThrow(LocksUnavailable);
  });

  it('registers once and stores the record as registered', async () => {
    const store = new MemoryStore();
    const held = await acquireInstance(ACCOUNT, { store, locks: new FakeLocks() });
    const { sockets, transport } = setup();
    const outcome = registerInstance(transport, store, held);
    live(sockets.last);
    const frame = sockets.last.requests()[0];
    expect(frame).toEqual({ id: frame.id, action: 'register', instance: { id: held.record.id, proof: held.record.proof } });
    sockets.last.reply(frame.id, null);
    expect(await outcome).toEqual({ status: 'registered' });
    expect((await store.instances(ACCOUNT))[0].registered).toBe(true);
    expect(await registerInstance(transport, store, held)).toEqual({ status: 'registered' });
    expect(sockets.last.sent).toHaveLength(1);
  });
});
