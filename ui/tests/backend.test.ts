import { describe, expect, it } from 'vitest';
import { BackendError, NativeBackend, normalize_error } from '../src/lib/backend';
import { ErrorReportOutbox } from '../src/lib/outbox';
import { FakeBridge, MemoryStorage, settle } from './fake_bridge';

const LINK_ID = '2f1c3a4b-5d6e-4f70-8a9b-0c1d2e3f4a5b';
const LINK_URL = `https://fernwick.app/shared/?deck=${LINK_ID}`;

describe('normalize_error', () => {
  const cases: { name: string; input: unknown; code: string; message: string; problems: unknown[]; data: unknown; requestId: string | null }[] = [
    { name: 'known code', input: { code: 'conflict', message: 'changed' }, code: 'conflict', message: 'changed', problems: [], data: null, requestId: null },
    { name: 'code off the list', input: { code: 'stale-page', message: 'Reload' }, code: 'unknown', message: 'Reload', problems: [], data: null, requestId: null },
    { name: 'problems kept', input: { code: 'invalid', message: 'bad', problems: [{ path: 'cards' }] }, code: 'invalid', message: 'bad', problems: [{ path: 'cards' }], data: null, requestId: null },
    { name: 'request id not text', input: { code: 'server', message: 'x', data: { request_id: 7 } }, code: 'server', message: 'x', problems: [], data: { request_id: 7 }, requestId: null },
    { name: 'request id text', input: { code: 'server', message: 'x', data: { request_id: 'abc' } }, code: 'server', message: 'x', problems: [], data: { request_id: 'abc' }, requestId: 'abc' },
    { name: 'bare text', input: 'Command library not found', code: 'unknown', message: 'Command library not found', problems: [], data: null, requestId: null },
    { name: 'code without message', input: { code: 'io' }, code: 'unknown', message: '[object Object]', problems: [], data: null, requestId: null },
    { name: 'number', input: 42, code: 'unknown', message: '42', problems: [], data: null, requestId: null },
  ];
  it.each(cases)('$name', ({ input, code, message, problems, data, requestId }) => {
    const error = normalize_error(input);
    expect(error).toBeInstanceOf(BackendError);
    expect(error.name).toBe('BackendError');
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
    expect(error.problems).toEqual(problems);
    expect(error.data).toEqual(data);
    expect(error.requestId).toBe(requestId);
    expect(error.reference).toBeNull();
  });

  it('passes a BackendError through unchanged', () => {
    const error = new BackendError('x', 'io');
    expect(normalize_error(error)).toBe(error);
  });
});

describe('NativeBackend commands', () => {
  const bridge = new FakeBridge();
  const backend = new NativeBackend(bridge);
  const cases: { call: () => Promise<unknown>; command: string; args: Record<string, unknown> }[] = [
    { call: () => backend.answer(3, { deck: 'd' }, 'good', 1234.5), command: 'answer', args: { session: 3, key: { deck: 'd' }, rating: 'good', elapsedMs: 1235 } },
    { call: () => backend.deleteCard('d', 'c'), command: 'delete_card', args: { deck: 'd', card: 'c', base: null } },
    { call: () => backend.reveal(), command: 'reveal', args: { file: null } },
    { call: () => backend.agentInfo(), command: 'agent_info', args: {} },
    { call: () => backend.agentInfo({ a: 1 }), command: 'agent_info', args: { defaults: { a: 1 } } },
    { call: () => backend.startSession({ kind: 'all' }), command: 'start_session', args: { scope: { kind: 'all' }, extraNew: 0 } },
    { call: () => backend.saveCard('d', { id: 'c' }, 'r'), command: 'save_card', args: { deck: 'd', card: { id: 'c' }, revision: 'r', languages: null } },
    { call: () => backend.signOut('acc'), command: 'sign_out', args: { expectedAccount: 'acc' } },
    { call: () => backend.openLegalPage('terms'), command: 'open_legal_page', args: { page: 'terms', locale: 'en' } },
    { call: () => backend.startSharing('d', 'Ann'), command: 'sharing_request', args: { action: 'start', deck: 'd', input: { display_name: 'Ann' } } },
    { call: () => backend.stopSharing('d', []), command: 'sharing_request', args: { action: 'stop', deck: 'd', input: { delete_shared_copy: true, accepted_drafts: [] } } },
    { call: () => backend.retiredDecks(), command: 'sharing_request', args: { action: 'retired', deck: null, input: {} } },
    { call: () => backend.reviewStop('d', 'op'), command: 'sharing_request', args: { action: 'review-stop', deck: 'd', input: { operation_id: 'op', accept_unknown: true } } },
    { call: () => backend.changeSharedTrash('d', { page: 1 }, { kind: 'restore', ids: ['a'] }), command: 'sharing_request', args: { action: 'trash-restore', deck: 'd', input: { page: 1, ids: ['a'] } } },
    { call: () => backend.changeSharedTrash('d', {}, { kind: 'purge', ids: ['a'] }), command: 'sharing_request', args: { action: 'trash-purge', deck: 'd', input: { ids: ['a'] } } },
    { call: () => backend.sharedTrashPreview('d', { q: 1 }, { id: 'c', revision: 'r' }), command: 'sharing_request', args: { action: 'trash-preview', deck: 'd', input: { q: 1, card_id: 'c', base_revision: 'r' } } },
    { call: () => backend.changeStudyLink('a', 'd', { l: 1 }, 'reset', { x: 2 }), command: 'sharing_request', args: { action: 'study-link-reset', deck: 'd', input: { account: 'a', l: 1, x: 2 } } },
    { call: () => backend.access('access-withdraw', null, { account: 'a', request_id: 'req' }), command: 'sharing_request', args: { action: 'access-withdraw', deck: null, input: { account: 'a', request_id: 'req' } } },
  ];
  it.each(cases.map((c, i) => ({ ...c, i })))('sends $command #$i with its arguments', async ({ call, command, args }) => {
    bridge.on(command, () => null);
    bridge.calls.length = 0;
    await call();
    expect(bridge.calls).toEqual([{ command, args }]);
  });
});

describe('NativeBackend failures and reports', () => {
  function setup() {
    const bridge = new FakeBridge();
    const outbox = new ErrorReportOutbox({ surface: 'desktop', release: '0.6.27', origin: 'http://x', storage: new MemoryStorage(), sender: null });
    outbox.setEnabled(true);
    return { bridge, outbox, backend: new NativeBackend(bridge, outbox) };
  }

  it('records a reportable failure and gives its reference', async () => {
    const { bridge, backend, outbox } = setup();
    bridge.on('library', () => Promise.reject({ code: 'io', message: 'disk' }));
    const error = (await backend.library().catch((e) => e)) as BackendError;
    expect(error).toBeInstanceOf(BackendError);
    expect(error.reference).toMatch(/^FE-[0-9A-F]{12}$/);
    expect(JSON.parse(outbox.snapshot().waiting[0].json)).toMatchObject({ operation: 'library', code: 'io', kind: 'Error' });
  });

  it('records nothing for a failure that is not reportable', async () => {
    const { bridge, backend, outbox } = setup();
    bridge.on('deck', () => Promise.reject({ code: 'conflict', message: 'changed' }));
    const error = (await backend.deck('d').catch((e) => e)) as BackendError;
    expect(error.code).toBe('conflict');
    expect(error.reference).toBeNull();
    expect(outbox.snapshot().waiting).toEqual([]);
  });

  it('passes live store failures on with their own code and records none of them', async () => {
    const { bridge, backend, outbox } = setup();
    bridge.on('live_store_context', () => 'page-1');
    const cases: [string, string, string | undefined][] = [
      ['generation-mismatch', 'GenerationMismatch', undefined],
      ['drafts-full', 'DraftsFull', undefined],
      ['stale-page', 'StoreFailed', 'stale-page'],
      ['storage', 'StoreFailed', 'storage'],
    ];
    for (const [code, name, kept] of cases) {
      bridge.on('live_store', () => Promise.reject({ code, message: 'refused' }));
      const error = (await backend.liveStore('unsent', ['acct']).catch((e: unknown) => e)) as Error & { code?: string };
      expect([error.name, error.code]).toEqual([name, kept]);
    }
    expect(outbox.snapshot().waiting).toEqual([]);
  });
});

describe('NativeBackend reads and events', () => {
  it('sharedDecks leaves out decks whose view fails', async () => {
    const bridge = new FakeBridge()
      .on('library', () => ({ decks: [{ id: 'a' }, { id: 'b' }, { id: 'c' }] }))
      .on('sharing_request', ({ deck }) => {
        if (deck === 'a') return Promise.reject({ code: 'offline', message: 'x' });
        if (deck === 'b') return { state: 'shared', owner: { name: 'Ann' }, remote: 'r-b', live: 'yes' };
        return { state: 'private' };
      });
    expect(await new NativeBackend(bridge).sharedDecks()).toEqual([
      { deck: 'b', role: 'study', owner: 'Ann', remote: 'r-b', live: false },
    ]);
  });

  it('onSharedLink delivers only the latest read', async () => {
    const answers: ((value: unknown) => void)[] = [];
    const bridge = new FakeBridge().on('shared_link_pending', () => new Promise((resolve) => answers.push(resolve)));
    const seen: unknown[] = [];
    await new NativeBackend(bridge).onSharedLink((link) => seen.push(link));
    bridge.deliver('shared-link-changed');
    bridge.deliver('shared-link-changed');
    expect(answers).toHaveLength(3);
    answers[2]({ id: LINK_ID, url: LINK_URL });
    answers[0](null);
    answers[1](null);
    await settle();
    expect(seen).toEqual([{ id: LINK_ID, url: LINK_URL }]);
  });

  const invalidLinks = [
    { name: 'nil id', value: { id: '00000000-0000-0000-0000-000000000000', url: LINK_URL } },
    { name: 'upper-case id', value: { id: LINK_ID.toUpperCase(), url: LINK_URL } },
    { name: 'other site', value: { id: LINK_ID, url: `https://example.com/shared/?deck=${LINK_ID}` } },
    { name: 'deck in fragment', value: { id: LINK_ID, url: `https://fernwick.app/shared/#deck=${LINK_ID}` } },
  ];
  it.each(invalidLinks)('reports a pending link with $name as invalid-response', async ({ value }) => {
    const bridge = new FakeBridge().on('shared_link_pending', () => value);
    const seen: unknown[] = [];
    await new NativeBackend(bridge).onSharedLink((link) => seen.push(link));
    await settle();
    expect(seen).toHaveLength(1);
    expect(seen[0]).toBeInstanceOf(BackendError);
    expect(seen[0]).toMatchObject({ code: 'invalid-response', message: 'Invalid shared-link response' });
  });

  it('onChange stopped before its listener exists removes it once it does', async () => {
    const bridge = new FakeBridge();
    const stop = new NativeBackend(bridge).onChange(() => {});
    stop();
    await settle();
    expect(bridge.listening('library-changed')).toBe(0);
  });

  it('onImportDrop turns a failed drop into a BackendError', async () => {
    const bridge = new FakeBridge();
    const seen: unknown[] = [];
    const stop = await new NativeBackend(bridge).onImportDrop((value) => seen.push(value));
    bridge.deliver('import-drop-failed', { code: 'invalid-file', message: 'not a deck' });
    bridge.deliver('import-dropped', { handle: 1 });
    stop();
    bridge.deliver('import-dropped', { handle: 2 });
    expect(seen[0]).toMatchObject({ code: 'invalid-file', message: 'not a deck' });
    expect(seen.slice(1)).toEqual([{ handle: 1 }]);
  });
});
