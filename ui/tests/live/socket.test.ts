// The socket over the native tunnel: opening and its failures, the limits on frames handed over,
// their order, acknowledgements and the one report of a close.
import { describe, expect, it } from 'vitest';
import { liveSocketFactory } from '../../src/live/socket';
import { LiveTransport } from '../../src/live/transport';
import { FakeBridge, settle } from '../fake_bridge';

const PAGE = 'page-1';
const CONNECTION = 'conn-1';

function deferred() {
  let resolve!: (value: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<unknown>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

/** A bridge whose tunnel commands all succeed at once, unless the test says otherwise. */
function tunnelBridge() {
  return new FakeBridge()
    .on('live_context', () => PAGE)
    .on('live_open', () => CONNECTION)
    .on('live_send', () => null)
    .on('live_ack', () => null)
    .on('live_close', () => null);
}

async function opened(bridge = tunnelBridge(), open = true) {
  const socket = liveSocketFactory(bridge, 'acct-1')();
  const closes: { code: number; reason: string; wasClean?: boolean }[] = [];
  const messages: unknown[] = [];
  let opens = 0;
  socket.onclose = (event) => closes.push(event);
  socket.onmessage = (event) => messages.push(event.data);
  socket.onopen = () => opens++;
  await settle();
  const tell = (event: Record<string, unknown>) =>
    bridge.tell(1, JSON.stringify({ connection: CONNECTION, ...event }));
  if (open) tell({ kind: 'open', protocol: 'fwk-live.v2' });
  const calls = (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);
  return { bridge, socket, closes, messages, tell, calls, opens: () => opens };
}

const codes = (closes: { code: number }[]) => closes.map((close) => close.code);

describe('opening', () => {
  it('opens over the page token with the account and the channel, then opens on the event', async () => {
    const t = await opened(tunnelBridge(), false);
    expect(t.calls('live_open')).toEqual([{ expectedAccount: 'acct-1', page: PAGE, channel: { channel: 1 } }]);
    expect(t.socket.readyState).toBe(0);
    t.tell({ kind: 'open', protocol: 'fwk-live.v2' });
    expect([t.socket.readyState, t.socket.protocol, t.opens()]).toEqual([1, 'fwk-live.v2', 1]);
    t.tell({ kind: 'open', protocol: 'other' });
    expect([t.socket.protocol, t.opens()]).toEqual(['fwk-live.v2', 1]);
  });

  it('throws InvalidStateError on a send before the socket is open', async () => {
    const t = await opened(tunnelBridge(), false);
    let thrown: unknown = null;
    try {
      t.socket.send('{}');
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(DOMException);
    expect((thrown as DOMException).name).toBe('InvalidStateError');
    expect((thrown as DOMException).message).toBe('The socket is not open yet.');
  });

  it.each([
    ['wrong-account', 4403],
    ['signed-out', 4401],
    ['busy', 1013],
    ['stale-page', 1006],
    ['denied', 1006],
    [undefined, 1006],
  ])('a refused live_open with code %s closes with %i', async (code, expected) => {
    const bridge = tunnelBridge().on('live_open', () => Promise.reject({ code, message: 'no' }));
    const t = await opened(bridge, false);
    expect(t.closes).toEqual([{ code: expected, reason: '', wasClean: false }]);
    expect(t.socket.readyState).toBe(3);
    // Nothing was opened, so there is nothing to close on the native side.
    expect(t.calls('live_close')).toEqual([]);
  });

  it('closes with 1006 when the page token is refused, and the next socket asks again', async () => {
    let asked = 0;
    const bridge = tunnelBridge().on('live_context', () =>
      ++asked === 1 ? Promise.reject({ code: 'denied', message: 'no' }) : PAGE,
    );
    const make = liveSocketFactory(bridge, 'acct-1');
    const first = make();
    const closes: number[] = [];
    first.onclose = (event) => closes.push(event.code);
    await settle();
    expect(closes).toEqual([1006]);
    make();
    make();
    await settle();
    expect(asked).toBe(2);
    expect(bridge.commands().filter((command) => command === 'live_open')).toHaveLength(2);
  });
});

describe('sending', () => {
  const twoByteChars = 'é'.repeat(131072);

  it.each([
    ['a frame of exactly 262144 UTF-8 bytes is handed over', twoByteChars, null],
    ['one byte more closes with 1009', `${twoByteChars}a`, 1009],
  ])('%s', async (_name, frame, code) => {
    const t = await opened();
    t.socket.send(frame);
    await settle();
    expect(t.calls('live_send')).toEqual(code === null ? [{ page: PAGE, connection: CONNECTION, frame }] : []);
    expect(codes(t.closes)).toEqual(code === null ? [] : [code]);
    if (code !== null) expect(t.calls('live_close')).toEqual([{ page: PAGE, connection: CONNECTION, code, reason: '' }]);
  });

  it.each([
    ['the 65th frame not yet handed over', Array.from({ length: 65 }, (_, i) => `frame ${i}`)],
    ['bytes over 1048576 not yet handed over', [...Array.from({ length: 4 }, () => 'x'.repeat(262144)), 'y']],
  ])('%s closes with 1013', async (_name, frames) => {
    const stuck = deferred();
    const t = await opened(tunnelBridge().on('live_send', () => stuck.promise));
    for (const frame of frames.slice(0, -1)) t.socket.send(frame);
    expect(codes(t.closes)).toEqual([]);
    expect(t.socket.bufferedAmount).toBe(frames.slice(0, -1).reduce((sum, frame) => sum + frame.length, 0));
    t.socket.send(frames.at(-1)!);
    expect(codes(t.closes)).toEqual([1013]);
  });

  it('hands frames over one at a time in the order sent, counting them back out', async () => {
    const first = deferred();
    let sends = 0;
    const t = await opened(tunnelBridge().on('live_send', () => (++sends === 1 ? first.promise : null)));
    for (const frame of ['one', 'two', 'three']) t.socket.send(frame);
    await settle();
    expect(t.calls('live_send').map((args) => args.frame)).toEqual(['one']);
    expect(t.socket.bufferedAmount).toBe(11);
    first.resolve(null);
    await settle();
    expect(t.calls('live_send').map((args) => args.frame)).toEqual(['one', 'two', 'three']);
    expect(t.socket.bufferedAmount).toBe(0);
  });

  it('a failed hand-over closes with 1011 and later frames are not handed over', async () => {
    const refusing = tunnelBridge().on('live_send', () => Promise.reject({ code: 'busy', message: 'catching up' }));
    const t = await opened(refusing);
    t.socket.send('one');
    t.socket.send('two');
    await settle();
    expect(t.calls('live_send').map((args) => args.frame)).toEqual(['one']);
    expect(codes(t.closes)).toEqual([1011]);
    expect(t.socket.bufferedAmount).toBe(0);
    t.socket.send('three');
    expect(t.socket.readyState).toBe(3);
  });
});

describe('receiving', () => {
  it('hands texts to onmessage and acknowledges the highest sequence', async () => {
    const t = await opened();
    t.tell({ kind: 'text', sequence: 1, data: '{"a":1}' });
    await settle();
    expect(t.messages).toEqual(['{"a":1}']);
    expect(t.calls('live_ack')).toEqual([{ page: PAGE, connection: CONNECTION, sequence: 1 }]);
  });

  it('acknowledges even when the handler throws', async () => {
    const t = await opened();
    t.socket.onmessage = () => {
      throw new Error('handler failed');
    };
    expect(() => t.tell({ kind: 'text', sequence: 3, data: 'x' })).toThrow('handler failed');
    await settle();
    expect(t.calls('live_ack').map((args) => args.sequence)).toEqual([3]);
  });

  it('sequences 5 and 6 arriving during the acknowledgement of 5 give exactly live_ack 5 then 6', async () => {
    const acks: ReturnType<typeof deferred>[] = [];
    const t = await opened(
      tunnelBridge().on('live_ack', () => {
        const ack = deferred();
        acks.push(ack);
        return ack.promise;
      }),
    );
    t.tell({ kind: 'text', sequence: 5, data: 'a' });
    await settle();
    t.tell({ kind: 'text', sequence: 5, data: 'a again' });
    t.tell({ kind: 'text', sequence: 6, data: 'b' });
    await settle();
    expect(t.calls('live_ack').map((args) => args.sequence)).toEqual([5]);
    acks[0].resolve(null);
    await settle();
    expect(t.calls('live_ack').map((args) => args.sequence)).toEqual([5, 6]);
    acks[1].reject({ code: 'stale-page', message: 'gone' });
    await settle();
    expect(t.calls('live_ack').map((args) => args.sequence)).toEqual([5, 6]);
  });

  it('drops a text that arrives while closing, without acknowledging it', async () => {
    const closing = deferred();
    const t = await opened(tunnelBridge().on('live_close', () => closing.promise));
    t.socket.close(1000, 'done');
    await settle();
    expect(t.socket.readyState).toBe(2);
    t.tell({ kind: 'text', sequence: 9, data: 'late' });
    await settle();
    expect(t.messages).toEqual([]);
    expect(t.calls('live_ack')).toEqual([]);
  });
});

describe('closing', () => {
  it('reports a local close once, even when the native side also reports it', async () => {
    const t = await opened();
    t.socket.close(1000, 'done');
    t.socket.close(4000, 'again');
    await settle();
    t.tell({ kind: 'closed', code: 1006, reason: 'gone' });
    expect(t.calls('live_close')).toEqual([{ page: PAGE, connection: CONNECTION, code: 1000, reason: 'done' }]);
    expect(t.closes).toEqual([{ code: 1000, reason: 'done', wasClean: true }]);
  });

  it('reports the service close from the native side', async () => {
    const t = await opened();
    t.tell({ kind: 'closed', code: 4400, reason: 'protocol' });
    t.tell({ kind: 'closed', code: 1000, reason: '' });
    expect(t.closes).toEqual([{ code: 4400, reason: 'protocol', wasClean: false }]);
    expect(t.socket.readyState).toBe(3);
    expect(t.bridge.tell(1, '{}')).toBe(false);
  });

  it('a failed live_close still reports the close', async () => {
    const refusing = tunnelBridge().on('live_close', () => Promise.reject({ code: 'stale-page', message: 'gone' }));
    const t = await opened(refusing);
    t.socket.close();
    await settle();
    expect(codes(t.closes)).toEqual([1000]);
  });
});


describe('the protocol client over the tunnel', () => {
  const LEASE = { token: 'lease-1', replica: 7, generation: '11111111-1111-4111-8111-111111111111', expiresInMs: 30000 };
  const send = (transport: LiveTransport) =>
    transport.send({
      document: 'deck-1/card-1',
      lease: LEASE,
      operation: '22222222-2222-4222-8222-222222222222',
      update: new Uint8Array([0, 0]),
    });

  it('sends its requests through live_send and reads the answers from the channel', async () => {
    let sequence = 0;
    const bridge = tunnelBridge();
    const answer = (frame: unknown) =>
      bridge.tell(1, JSON.stringify({ connection: CONNECTION, kind: 'text', sequence: ++sequence, data: JSON.stringify(frame) }));
    bridge.on('live_send', (args) => {
      const request = JSON.parse(String(args.frame)) as { id: string };
      queueMicrotask(() => answer({ id: request.id, ok: true, value: { revision: '5', vector: 'AA==' } }));
      return null;
    });
    const transport = new LiveTransport({ account: 'acct-1', open: liveSocketFactory(bridge, 'acct-1') });
    const sent = send(transport);
    await settle();
    bridge.tell(1, JSON.stringify({ connection: CONNECTION, kind: 'open', protocol: 'fwk-live.v2' }));
    answer({ event: 'ready', account: 'acct-1', capabilities: [] });
    expect(await sent).toMatchObject({ status: 'accepted', revision: '5' });
    await settle();
    expect(bridge.calls.filter((call) => call.command === 'live_ack').map((call) => call.args.sequence)).toEqual([1, 2]);
  });

  it.each([
    ['signed-out', 'signed-out'],
    ['wrong-account', 'wrong-account'],
  ])('a live_open refused with %s ends the client with %s', async (code, reason) => {
    const bridge = tunnelBridge().on('live_open', () => Promise.reject({ code, message: 'no' }));
    const transport = new LiveTransport({ account: 'acct-1', open: liveSocketFactory(bridge, 'acct-1') });
    const first = send(transport);
    await settle();
    await first.catch(() => null);
    expect(await send(transport)).toEqual({ status: 'ended', reason });
  });
});
