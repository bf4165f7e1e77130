// The live store over `live_store`: the page token, Base64 both ways with the stored bound, the
// checks on answers, the mapping of store failures, and instance proofs left as they are.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DraftsFull, GenerationMismatch, StoreFailed, type DocumentRecord } from '../../src/live/store';
import { LiveStoreClient } from '../../src/live/store_client';
import { LiveProtocolError, encodeBase64 } from '../../src/live/values';
import { FakeBridge, settle } from '../fake_bridge';

const KEY = { account: 'acct-1', instance: 'inst-1', document: 'deck-1/card-1' };
const PROOF = 'c2VjcmV0LXByb29mLW9mLXRoaXMtZGV2aWNl';

/** A bridge whose store answers `answer(method, args)` under the token "page-1". */
function storeBridge(answer: (method: string, args: unknown[]) => unknown = () => null) {
  return new FakeBridge().on('live_store_context', () => 'page-1').on('live_store', (args) => {
    if (args.page !== 'page-1') throw { code: 'stale-page', message: 'This page no longer owns its live storage requests.' };
    return answer(String(args.method), args.args as unknown[]);
  });
}

const client = (bridge: FakeBridge, now = 1234) => new LiveStoreClient((c, a) => bridge.invoke(c, a), () => now);
const stored = (bridge: FakeBridge) => bridge.calls.filter((call) => call.command === 'live_store').map((call) => call.args);

function loadAnswer(rowBytes: string) {
  return {
    record: { ...KEY, generation: 'g1', allocation: 'a1', replica: 7, base: encodeBase64(new Uint8Array([1, 2])) },
    rows: [{ seq: 3, kind: 'local', bytes: rowBytes, revision: null }],
    commands: [],
    pending: [],
  };
}

afterEach(() => vi.restoreAllMocks());

describe('the page token', () => {
  it('two calls before the token arrives share one live_store_context', async () => {
    let give!: (token: string) => void;
    const bridge = storeBridge(() => []).on('live_store_context', () => new Promise((ok) => (give = ok)));
    const store = client(bridge);
    const both = Promise.all([store.instances('acct-1'), store.drafts('acct-1', null)]);
    await settle();
    give('page-1');
    await both;
    expect(bridge.commands()).toEqual(['live_store_context', 'live_store', 'live_store']);
    expect(stored(bridge).map((args) => args.page)).toEqual(['page-1', 'page-1']);
  });

  it('a failed ask for the token is asked again by the next call', async () => {
    let asks = 0;
    const bridge = storeBridge(() => []).on('live_store_context', () =>
      ++asks === 1 ? Promise.reject({ code: 'storage', message: 'not yet' }) : 'page-1',
    );
    const store = client(bridge);
    await expect(store.instances('acct-1')).rejects.toBeInstanceOf(StoreFailed);
    await expect(store.instances('acct-1')).resolves.toEqual([]);
    expect(asks).toBe(2);
  });

  it('every call of a page that no longer owns the store fails with "stale-page"', async () => {
    const bridge = storeBridge().on('live_store_context', () => 'old-page');
    const store = client(bridge);
    for (const call of [() => store.instances('acct-1'), () => store.dismiss(4)]) {
      const error = await call().catch((failure: unknown) => failure);
      expect(error).toBeInstanceOf(StoreFailed);
      expect((error as StoreFailed).code).toBe('stale-page');
    }
  });
});

describe('failures', () => {
  it.each([
    [{ code: 'generation-mismatch', message: 'moved' }, GenerationMismatch, undefined, undefined],
    [{ code: 'drafts-full', message: 'full' }, DraftsFull, undefined, undefined],
    [{ code: 'permission-denied', message: 'You can no longer edit.' }, StoreFailed, 'permission-denied', 'You can no longer edit.'],
    [{ code: 'storage', message: '' }, StoreFailed, 'storage', 'This device couldn’t keep the change.'],
    [{ message: 'odd' }, StoreFailed, 'storage', 'odd'],
    ['Command live_store not found', StoreFailed, 'storage', 'This device couldn’t keep the change.'],
  ])('%j fails as %o', async (failure, type, code, message) => {
    const bridge = storeBridge(() => Promise.reject(failure));
    const error = await client(bridge).settleCommand('op-1').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(type);
    if (code !== undefined) expect((error as StoreFailed).code).toBe(code);
    if (message !== undefined) expect((error as StoreFailed).message).toBe(message);
  });

  it.each([
    ['a load without rows', 'load', { record: null, commands: [], pending: [] }],
    ['a load that is no object', 'load', 'rows'],
    ['a row of unknown kind', 'load', { ...loadAnswer(''), rows: [{ seq: 1, kind: 'other', bytes: '', revision: null }] }],
    ['an append answering text', 'append', '7'],
    ['a negative sequence', 'movePending', -1],
    ['unsent counts as text', 'unsent', { changes: '1', drafts: 0 }],
    ['instances that are no list', 'instances', { id: 'x' }],
  ])('%s fails the call as unreadable', async (_name, method, answer) => {
    const store = client(storeBridge(() => answer));
    const calls: Record<string, () => Promise<unknown>> = {
      load: () => store.load(KEY),
      append: () => store.append(KEY, 'g1', 'local', new Uint8Array([1])),
      movePending: () => store.movePending(KEY, 'g1', 'r', 'f', null, new Uint8Array([1])),
      unsent: () => store.unsent('acct-1'),
      instances: () => store.instances('acct-1'),
    };
    await expect(calls[method]()).rejects.toBeInstanceOf(LiveProtocolError);
  });
});

describe('bytes', () => {
  it.each([
    ['a row of 4194304 bytes loads', 4194304, null],
    ['one byte more fails the load', 4194305, 'base64 length'],
  ])('%s', async (_name, size, what) => {
    const bytes = encodeBase64(new Uint8Array(size).fill(7));
    const result = client(storeBridge(() => loadAnswer(bytes))).load(KEY);
    if (what === null) {
      const loaded = await result;
      expect(loaded.rows[0].bytes.length).toBe(size);
      expect([...loaded.record!.base]).toEqual([1, 2]);
    } else {
      await expect(result).rejects.toThrow(new LiveProtocolError(what));
    }
    // Encoding and checking 4 MiB takes a good part of a second on a quiet machine: the time-out
    // leaves room for a loaded one.
  }, 30000);

  it('malformed Base64 in a record fails the load naming "base64"', async () => {
    const answer = { ...loadAnswer(''), record: { ...loadAnswer('').record, base: 'AQ=' } };
    await expect(client(storeBridge(() => answer)).load(KEY)).rejects.toThrow(new LiveProtocolError('base64'));
  });

  it('sends records and bytes in Base64 and the clock when no time is given', async () => {
    const bridge = storeBridge((method) => (method === 'keep' ? { id: 1 } : method === 'append' || method === 'movePending' ? 5 : null));
    const store = client(bridge, 99);
    const record: DocumentRecord = { ...KEY, generation: 'g1', allocation: 'a1', replica: null, base: new Uint8Array([255]) };
    await store.putDocument(record);
    await store.compact(record, [1, 2]);
    await store.rebuild(record, []);
    expect(await store.append(KEY, 'g1', 'remote', new Uint8Array([0, 1]))).toBe(5);
    expect(await store.movePending(KEY, 'g1', 'r', 'f', 'en', new Uint8Array([2]))).toBe(5);
    await store.keep('acct-1', KEY.document, {} as never, 17);
    const sentRecord = { ...KEY, generation: 'g1', allocation: 'a1', replica: null, base: '/w==' };
    expect(stored(bridge).map((args) => [args.method, args.args])).toEqual([
      ['putDocument', [sentRecord]],
      ['compact', [sentRecord, [1, 2]]],
      ['rebuild', [sentRecord, [], 99]],
      ['append', [KEY, 'g1', 'remote', 'AAE=']],
      ['movePending', [KEY, 'g1', 'r', 'f', 'en', 'Ag==']],
      ['keep', ['acct-1', KEY.document, {}, 17]],
    ]);
  });
});

describe('instance proofs', () => {
  it('are passed through untouched and never logged or put into a failure', async () => {
    const logged = ['log', 'info', 'warn', 'error', 'debug'].map((name) =>
      vi.spyOn(console, name as 'log').mockImplementation(() => {}),
    );
    const record = { account: 'acct-1', id: 'inst-1', proof: PROOF, registered: false, created: 5 };
    let refuse = false;
    const bridge = storeBridge((method) => {
      if (refuse) return Promise.reject({ code: 'storage', message: 'This device couldn’t keep the change.' });
      return method === 'instances' ? [record] : null;
    });
    const store = client(bridge);
    await store.putInstance(record);
    expect(await store.instances('acct-1')).toEqual([record]);
    expect(stored(bridge)[0].args).toEqual([record]);
    refuse = true;
    const error = await store.putInstance(record).catch((e: unknown) => e);
    expect(JSON.stringify({ ...(error as object), message: (error as Error).message, stack: (error as Error).stack })).not.toContain(PROOF);
    for (const spy of logged) expect(spy).not.toHaveBeenCalled();
  });
});

describe('the language-defaults cache', () => {
  it('reads the stored value or null and writes through the store', async () => {
    const values = new Map<string, unknown>();
    const bridge = storeBridge((method, args) => {
      if (method === 'profileLanguagesRead') return values.get(String(args[0])) ?? null;
      values.set(String(args[0]), args[1]);
      return null;
    });
    const cache = client(bridge).languageDefaults;
    expect(await cache.read('acct-1')).toBeNull();
    await cache.write('acct-1', { answer_languages: ['en'] });
    expect(await cache.read('acct-1')).toEqual({ answer_languages: ['en'] });
  });
});
