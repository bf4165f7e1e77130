import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CHOICE_KEY,
  ErrorReportOutbox,
  is_valid_batch,
  type ReportBatch,
  type ReportEvent,
  script_location,
  STORAGE_KEY,
} from '../src/lib/outbox';
import { MemoryStorage } from './fake_bridge';

const ORIGIN = 'http://127.0.0.1:4000';
const NOW = Date.UTC(2026, 11, 13, 10, 0, 0);

type Answer = unknown | Promise<unknown>;

function setup(options: { storage?: MemoryStorage | null; answer?: (batch: ReportBatch) => Answer } = {}) {
  const storage = options.storage === undefined ? new MemoryStorage() : options.storage;
  const batches: ReportBatch[] = [];
  const answer = options.answer ?? ((batch: ReportBatch) => ({ status: 200, accepted: batch.events.map((e) => e.id) }));
  const outbox = new ErrorReportOutbox({
    surface: 'desktop',
    release: '0.6.27',
    origin: ORIGIN,
    storage,
    sender: async (batch) => {
      batches.push(structuredClone(batch));
      return answer(batch);
    },
    random: () => 0.5,
  });
  return { outbox, storage, batches };
}

function io(operation = 'library') {
  return { operation, code: 'io', kind: 'Error' };
}

function stored(storage: MemoryStorage) {
  return JSON.parse(storage.items.get(STORAGE_KEY) ?? 'null');
}

function event(overrides: Partial<ReportEvent> = {}): ReportEvent {
  return {
    id: '6f1c3a4b-5d6e-4f70-8a9b-0c1d2e3f4a5b',
    at: NOW,
    release: '0.6.27',
    surface: 'desktop',
    operation: 'library',
    code: 'io',
    kind: 'Error',
    ...overrides,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('recording', () => {
  it('records only reportable codes and gives a reference', () => {
    const { outbox } = setup();
    expect(outbox.capture({ operation: 'deck', code: 'conflict', kind: 'Error' })).toBeNull();
    const reference = outbox.capture(io());
    expect(reference).toMatch(/^FE-[0-9A-F]{12}$/);
    const waiting = outbox.snapshot().waiting;
    expect(waiting).toHaveLength(1);
    expect(reference).toBe(`FE-${JSON.parse(waiting[0].json).id.replace(/-/g, '').slice(0, 12).toUpperCase()}`);
  });

  it('counts a repeat as dropped and gives the first reference', () => {
    const { outbox } = setup();
    const first = outbox.capture(io());
    expect(outbox.capture(io())).toBe(first);
    expect(outbox.snapshot()).toMatchObject({ dropped: 1 });
    expect(outbox.snapshot().waiting).toHaveLength(1);
  });

  it('maps unknown operations and kinds, and keeps a location only when it is valid', () => {
    const { outbox } = setup();
    outbox.capture({ operation: 'made_up', code: 'internal', kind: 'WeirdError', location: 'elsewhere.js:1:1' });
    outbox.capture({ operation: 'deck', code: 'internal', kind: 'TypeError', location: 'assets/native-x1.js:10:20' });
    const [second, first] = outbox.snapshot().waiting.map((entry) => JSON.parse(entry.json));
    expect(first).toMatchObject({ operation: 'runtime', kind: 'UnknownError' });
    expect(first).not.toHaveProperty('location');
    expect(second).toMatchObject({ operation: 'deck', kind: 'TypeError', location: 'assets/native-x1.js:10:20' });
  });

  it('records a thrown value once and reads its place in our own script', () => {
    const { outbox } = setup();
    const error = new TypeError('x');
    error.stack = `TypeError: x\n    at foreign (https://example.com/assets/a.js:1:2)\n    at mine (${ORIGIN}/assets/native-Ab_1.js:12:34)`;
    const reference = outbox.captureError(error, { operation: 'runtime', code: 'runtime-error' });
    expect(outbox.captureError(error, { operation: 'runtime', code: 'runtime-error' })).toBe(reference);
    expect(JSON.parse(outbox.snapshot().waiting[0].json)).toMatchObject({
      kind: 'TypeError',
      location: 'assets/native-Ab_1.js:12:34',
    });
    expect(outbox.snapshot().dropped).toBe(0);
    const abort = new DOMException('stop', 'AbortError');
    expect(outbox.captureError(abort, { operation: 'runtime', code: 'runtime-error' })).toBeNull();
    const foreign = new Error('y');
    foreign.stack = 'Error: y\n    at x (https://example.com/assets/a.js:1:2)';
    expect(outbox.captureError(foreign, { operation: 'runtime', code: 'runtime-error', firstPartyOnly: true })).toBeNull();
  });

  it.each([
    ['    at f (http://127.0.0.1:4000/assets/app.js:1:2)', 'assets/app.js:1:2'],
    ['f@http://127.0.0.1:4000/assets/app.js:30:4', 'assets/app.js:30:4'],
    ['message with http://127.0.0.1:4000/assets/app.js:1:2 in it', undefined],
    ['    at f (http://127.0.0.1:4000/src/app.js:1:2)', undefined],
  ])('reads the stack line %s', (line, location) => {
    expect(script_location(`Error\n${line}`, ORIGIN)).toBe(location);
  });

  it('keeps 64 pending events, dropping the oldest', () => {
    const { outbox } = setup();
    const operations = ['library', 'deck', 'settings', 'answer', 'undo', 'session', 'reveal', 'save_card'];
    const codes = ['io', 'internal', 'unknown', 'server', 'invalid-response', 'browser', 'network', 'http-500', 'http-502'];
    for (const operation of operations) for (const code of codes) outbox.capture({ operation, code, kind: 'Error' });
    const snapshot = outbox.snapshot();
    expect(snapshot.waiting).toHaveLength(64);
    expect(snapshot.dropped).toBe(72 - 64);
    expect(JSON.parse(snapshot.waiting.at(-1)!.json)).toMatchObject({ operation: 'library', code: 'http-502' });
  });

  it('works from memory when the storage cannot be written', () => {
    const storage = new MemoryStorage();
    const { outbox } = setup({ storage });
    storage.failWrites = true;
    expect(outbox.capture(io())).not.toBeNull();
    expect(outbox.snapshot()).toMatchObject({ memoryOnly: true });
    storage.failWrites = false;
    outbox.capture(io('deck'));
    expect(outbox.snapshot()).toMatchObject({ memoryOnly: false });
  });
});

describe('sending', () => {
  it('sends 8 of nine events, then the ninth 1000 ms after full acceptance', async () => {
    const { outbox, batches } = setup();
    const operations = ['library', 'deck', 'settings', 'answer', 'undo', 'session', 'reveal', 'save_card', 'agent_info'];
    for (const operation of operations) outbox.capture(io(operation));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(batches.map((b) => b.events.length)).toEqual([8]);
    expect(is_valid_batch(batches[0], Date.now())).toBe(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(batches).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(batches.map((b) => b.events.map((e) => e.operation))).toEqual([operations.slice(0, 8), ['agent_info']]);
    expect(outbox.snapshot().waiting).toEqual([]);
    expect(outbox.snapshot().delivered).toHaveLength(9);
  });

  it.each([400, 413, 415, 422])('drops the sent events on status %i and counts them', async (status) => {
    const { outbox, batches } = setup({ answer: () => ({ status, accepted: [] }) });
    outbox.capture(io('library'));
    outbox.capture(io('deck'));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(batches).toHaveLength(1);
    expect(outbox.snapshot()).toMatchObject({ waiting: [], dropped: 2 });
  });

  it('keeps the events on a server failure and backs off, doubling', async () => {
    const { outbox, batches } = setup({ answer: () => ({ status: 500, accepted: [] }) });
    outbox.capture(io());
    await vi.advanceTimersByTimeAsync(5_000);
    // random() is 0.5, so each delay is exactly 60 s × 2^n.
    for (const delay of [60_000, 120_000, 240_000]) {
      const before = batches.length;
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(batches).toHaveLength(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(batches).toHaveLength(before + 1);
    }
    expect(outbox.snapshot().waiting).toHaveLength(1);
  });

  it('waits at least retryAfter seconds after a 503', async () => {
    let status = 503;
    const { outbox, batches } = setup({
      answer: (batch) => (status === 503 ? { status, accepted: [], retryAfter: 120 } : { status, accepted: batch.events.map((e) => e.id) }),
    });
    outbox.capture(io());
    await vi.advanceTimersByTimeAsync(5_000);
    status = 200;
    outbox.nudge();
    await vi.advanceTimersByTimeAsync(119_999);
    expect(batches).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(batches).toHaveLength(2);
    expect(outbox.snapshot().waiting).toEqual([]);
  });

  it('moves accepted events on partial acceptance and lowers dropped by what was sent', async () => {
    const { outbox, batches } = setup({ answer: (batch) => ({ status: 202, accepted: [batch.events[0].id, 17] }) });
    outbox.capture(io('library'));
    outbox.capture(io('library')); // a repeat: one dropped
    outbox.capture(io('deck'));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(batches[0].dropped).toBe(1);
    const snapshot = outbox.snapshot();
    expect(snapshot.dropped).toBe(0);
    expect(snapshot.delivered.map((d) => JSON.parse(d.json).operation)).toEqual(['library']);
    expect(snapshot.waiting.map((d) => JSON.parse(d.json).operation)).toEqual(['deck']);
  });

  it('keeps the events when the sender gives no answer in 20 s', async () => {
    const { outbox, batches } = setup({ answer: () => new Promise(() => {}) });
    outbox.capture(io());
    await vi.advanceTimersByTimeAsync(5_000 + 20_000);
    expect(batches).toHaveLength(1);
    expect(outbox.snapshot().waiting).toHaveLength(1);
  });

  it('ignores the outcome of a send when recording was turned off meanwhile', async () => {
    let finish: (value: unknown) => void = () => {};
    const storage = new MemoryStorage();
    const { outbox } = setup({ storage, answer: () => new Promise((resolve) => (finish = resolve)) });
    outbox.capture(io());
    await vi.advanceTimersByTimeAsync(5_000);
    outbox.setEnabled(false);
    finish({ status: 413, accepted: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(outbox.snapshot()).toMatchObject({ enabled: false, waiting: [], delivered: [], dropped: 0 });
    expect(storage.items.get(CHOICE_KEY)).toBe('off');
    expect(storage.items.has(STORAGE_KEY)).toBe(false);
  });
});

describe('loading', () => {
  it('discards a stored outbox longer than 65,536 characters with dropped 1', () => {
    const storage = new MemoryStorage();
    storage.items.set(STORAGE_KEY, JSON.stringify({ pending: [], delivered: [], dropped: 0, pad: 'x'.repeat(70_000) }));
    const { outbox } = setup({ storage });
    expect(outbox.snapshot()).toMatchObject({ waiting: [], delivered: [], dropped: 1 });
    expect(stored(storage)).toEqual({ pending: [], delivered: [], dropped: 1 });
  });

  it('discards text that is not JSON the same way', () => {
    const storage = new MemoryStorage();
    storage.items.set(STORAGE_KEY, '{"pending": [');
    expect(setup({ storage }).outbox.snapshot().dropped).toBe(1);
  });

  it('keeps valid events, counts the discarded pending ones and forgets old ones', () => {
    const storage = new MemoryStorage();
    const good = event();
    storage.items.set(
      STORAGE_KEY,
      JSON.stringify({
        pending: [
          good,
          good, // the same id again
          event({ id: '7f1c3a4b-5d6e-4f70-8a9b-0c1d2e3f4a5b', surface: 'website' }),
          event({ id: '8f1c3a4b-5d6e-4f70-8a9b-0c1d2e3f4a5b', release: 'development' }),
          event({ id: '9f1c3a4b-5d6e-4f70-8a9b-0c1d2e3f4a5b', code: 'conflict' }),
          event({ id: 'af1c3a4b-5d6e-4f70-8a9b-0c1d2e3f4a5b', at: NOW - 15 * 86_400_000 }),
        ],
        delivered: [{ event: event({ id: 'bf1c3a4b-5d6e-4f70-8a9b-0c1d2e3f4a5b' }), deliveredAt: 1.5 }],
        dropped: 3,
      }),
    );
    const snapshot = setup({ storage }).outbox.snapshot();
    expect(snapshot.waiting.map((e) => JSON.parse(e.json).id)).toEqual([good.id]);
    expect(snapshot.delivered).toEqual([]);
    expect(snapshot.dropped).toBe(3 + 4);
    expect(stored(storage).pending).toEqual([good]);
  });

  it('starts off when the stored choice is off or there is no storage', () => {
    const storage = new MemoryStorage();
    storage.items.set(CHOICE_KEY, 'off');
    storage.items.set(STORAGE_KEY, JSON.stringify({ pending: [event()], delivered: [], dropped: 0 }));
    const off = setup({ storage }).outbox;
    expect(off.enabled).toBe(false);
    expect(off.capture(io())).toBeNull();
    expect(storage.items.has(STORAGE_KEY)).toBe(false);
    const none = setup({ storage: null }).outbox;
    expect(none.snapshot()).toMatchObject({ enabled: false, memoryOnly: true });
  });

  it('sends what an earlier run left after 10 to 20 seconds', async () => {
    const storage = new MemoryStorage();
    storage.items.set(STORAGE_KEY, JSON.stringify({ pending: [event()], delivered: [], dropped: 0 }));
    const { outbox, batches } = setup({ storage });
    outbox.start();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(batches).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(batches.map((b) => b.events[0].id)).toEqual([event().id]);
  });
});

describe('is_valid_batch', () => {
  const valid = { format: 1, events: [event()], dropped: 0 };
  const cases: { name: string; batch: unknown; ok: boolean }[] = [
    { name: 'a valid batch', batch: valid, ok: true },
    { name: 'an extra member', batch: { ...valid, extra: 1 }, ok: false },
    { name: 'format 2', batch: { ...valid, format: 2 }, ok: false },
    { name: 'no events', batch: { ...valid, events: [] }, ok: false },
    { name: 'nine events', batch: { ...valid, events: Array.from({ length: 9 }, (_, i) => event({ id: `${i}f1c3a4b-5d6e-4f70-8a9b-0c1d2e3f4a5b` })) }, ok: false },
    { name: 'a repeated id', batch: { ...valid, events: [event(), event()] }, ok: false },
    { name: 'dropped over the limit', batch: { ...valid, dropped: 1_000_001 }, ok: false },
    { name: 'dropped not whole', batch: { ...valid, dropped: 0.5 }, ok: false },
    { name: 'an id of version 9', batch: { ...valid, events: [event({ id: '6f1c3a4b-5d6e-9f70-8a9b-0c1d2e3f4a5b' })] }, ok: false },
    { name: 'an id with variant c', batch: { ...valid, events: [event({ id: '6f1c3a4b-5d6e-4f70-ca9b-0c1d2e3f4a5b' })] }, ok: false },
    { name: 'an event 31 days old', batch: { ...valid, events: [event({ at: NOW - 31 * 86_400_000 })] }, ok: false },
    { name: 'an event 2 days ahead', batch: { ...valid, events: [event({ at: NOW + 2 * 86_400_000 })] }, ok: false },
    { name: 'a commit release', batch: { ...valid, events: [event({ release: 'abc1234' })] }, ok: true },
    { name: 'a site release', batch: { ...valid, events: [event({ release: 'site-0123456789abcdef' })] }, ok: true },
    { name: 'a four-part release', batch: { ...valid, events: [event({ release: '1.2.3.4' })] }, ok: false },
    { name: 'a source location', batch: { ...valid, events: [event({ location: 'src/lib/backend.ts:1:2' })] }, ok: true },
    { name: 'a location outside our files', batch: { ...valid, events: [event({ location: 'lib/backend.ts:1:2' })] }, ok: false },
    { name: 'a code not reportable', batch: { ...valid, events: [event({ code: 'conflict' })] }, ok: false },
    { name: 'a message member', batch: { ...valid, events: [{ ...event(), message: 'secret' }] }, ok: false },
    { name: 'a request id', batch: { ...valid, events: [event({ requestId: '1f1c3a4b-5d6e-4f70-8a9b-0c1d2e3f4a5b' })] }, ok: true },
  ];
  it.each(cases)('$name: $ok', ({ batch, ok }) => {
    expect(is_valid_batch(batch, NOW)).toBe(ok);
  });
});
