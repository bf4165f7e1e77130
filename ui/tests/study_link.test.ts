// The study link's records, its channel and scope, the problems of failed requests, and the
// section's steps over a fake native side: selection, preparing, changes that stay pending until
// confirmed, and the cooling after a rate limit (in virtual time).
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackendError } from '../src/lib/backend';
import {
  check_prepared,
  check_preview,
  check_state,
  cooling_ms,
  link_problem,
  card_matches,
  search_text,
} from '../src/sharing/study_link';
import { StudyLinkSection } from '../src/sharing/study_link_section.svelte';
import { card, CUSTOM, link_side, LINK, ORIGIN, preview, state } from './link_fixtures';

describe('the study link records', () => {
  const states: [string, unknown, boolean][] = [
    ['an enabled link with a preview', state(), true],
    ['no link', state({ enabled: false, url: null, preview: null }), true],
    ['a fragment of 42 characters', state({ url: LINK.slice(0, -1) }), false],
    ['a fragment of 44 characters', state({ url: `${LINK}x` }), false],
    ['a query', state({ url: LINK.replace('/join/#', '/join/?a=1#') }), false],
    ['a user name', state({ url: LINK.replace('https://', 'https://ana@') }), false],
    ['another origin', state({ url: LINK.replace('fernwick.app', 'fernwick.app.evil') }), false],
    ['another path', state({ url: LINK.replace('/join/', '/joins/') }), false],
    ['a fragment with a dot', state({ url: `${LINK.slice(0, -1)}.` }), false],
    ['enabled false with a url', state({ enabled: false, preview: null }), false],
    ['enabled false with a preview', state({ enabled: false, url: null }), false],
    ['enabled without a preview', state({ preview: null }), false],
    ['a negative revision', state({ revision: -1 }), false],
    ['a revision beyond 2^53-1', state({ revision: 2 ** 53 }), false],
    ['a fractional revision', state({ revision: 1.5 }), false],
    ['an array', [state()], false],
  ];
  it.each(states)('a state with %s', (_name, value, valid) => {
    expect(check_state(value, ORIGIN, false) !== null).toBe(valid);
  });

  const changes: [string, unknown, boolean][] = [
    ['applied_revision at the revision', state({ applied_revision: 4 }), true],
    ['applied_revision below it', state({ applied_revision: 3 }), true],
    ['applied_revision above the revision', state({ applied_revision: 5 }), false],
    ['applied_revision 0', state({ applied_revision: 0 }), false],
    ['no applied_revision', state(), false],
  ];
  it.each(changes)('a changed state with %s', (_name, value, valid) => {
    expect(check_state(value, ORIGIN, true) !== null).toBe(valid);
  });

  const previews: [string, unknown, boolean][] = [
    ['three sample cards', preview({ cards: [card('a'), card('b'), card('c')] }), true],
    ['no sample cards and no cards', preview({ cards: [], count: 0 }), true],
    ['4 sample cards', preview({ cards: [card('a'), card('b'), card('c'), card('d')] }), false],
    ['more sample cards than cards', preview({ count: 1 }), false],
    ['a count of 10,000', preview({ count: 10_000 }), true],
    ['a count of 10,001', preview({ count: 10_001 }), false],
    ['a repeated language', preview({ languages: ['en', 'en'] }), false],
    ['16 languages', preview({ languages: 'abcdefghijklmnop'.split('').map((c) => `${c}${c}`) }), true],
    ['17 languages', preview({ languages: 'abcdefghijklmnopq'.split('').map((c) => `${c}${c}`) }), false],
    ['a script and a region', preview({ languages: ['zh-Hant-TW', 'es-419'] }), true],
    ['a tag that is not canonical', preview({ languages: ['EN'] }), false],
    ['a custom language id', preview({ languages: [CUSTOM], custom_languages: { [CUSTOM]: { name: 'Elvish' } } }), true],
    ['a repeated card id', preview({ cards: [card('a'), card('a')] }), false],
    ['a blank owner', preview({ owner: '  ' }), false],
    ['an owner of 80 characters', preview({ owner: '가'.repeat(80) }), true],
    ['an owner of 81 characters', preview({ owner: 'o'.repeat(81) }), false],
    ['a description', preview({ description: 'Everyday verbs' }), true],
    ['a card the deck check refuses', preview({ cards: [{ id: 'a', kind: 'word', text: '' }] }), false],
    ['a basic card in a format-1 deck', preview({ format: 1, cards: [{ id: 'a', kind: 'basic', text: 'x' }] }), false],
    ['a count that is not a number', preview({ count: '12' }), false],
  ];
  it.each(previews)('a preview with %s', (_name, value, valid) => {
    expect(check_preview(value) !== null).toBe(valid);
  });

  it.each([
    ['a valid answer', { source_revision: 3, preview_hash: 'ab'.repeat(32), preview: preview() }, true],
    ['an upper-case hash', { source_revision: 3, preview_hash: 'AB'.repeat(32), preview: preview() }, false],
    ['a short hash', { source_revision: 3, preview_hash: 'ab'.repeat(31), preview: preview() }, false],
    ['no source revision', { preview_hash: 'ab'.repeat(32), preview: preview() }, false],
  ])('prepared: %s', (_name, value, valid) => {
    expect(check_prepared(value) !== null).toBe(valid);
  });
});

describe('the problems of a failed request', () => {
  const error = (code: string, data: unknown = null) => new BackendError('m', code as never, [], data);
  it.each([
    ['LINK_CHANGED', error('conflict', { server_code: 'LINK_CHANGED' }), 'changed', null],
    ['LINK_GRANTS_CHANGED', error('unknown', { server_code: 'LINK_GRANTS_CHANGED' }), 'changed', null],
    ['ACCOUNT_CHANGED', error('conflict', { server_code: 'ACCOUNT_CHANGED' }), 'gone', null],
    ['permission-denied', error('permission-denied'), 'gone', null],
    ['not-found', error('not-found'), 'gone', null],
    ['wrong-account', error('wrong-account'), 'gone', null],
    ['unauthorized', error('unauthorized'), 'signedOut', null],
    ['rate-limited with a wait', error('rate-limited', { retry_after_seconds: 7200 }), 'limit', 7200],
    ['busy without a wait', error('busy'), 'limit', null],
    ['rate-limited with a wait that is no number', error('rate-limited', { retry_after_seconds: '9' }), 'limit', null],
    ['invalid', error('invalid'), 'invalid', null],
    ['offline', error('offline'), 'unknown', null],
    ['a failure that is no command error', new TypeError('boom'), 'unknown', null],
  ])('%s', (_name, failure, problem, wait) => {
    expect(link_problem(failure)).toEqual({ problem, wait });
  });

  it.each([
    [7200, 3_600_000],
    [null, 30_000],
    [0, 1000],
    [45, 45_000],
  ])('a wait of %s cools for %s ms', (wait, ms) => {
    expect(cooling_ms(wait)).toBe(ms);
  });
});

describe('the card search', () => {
  it.each([
    ['', 'anything', true],
    ['  ＡＰＰＬＥ ', 'apple', true],
    ['answer', 'answer', true],
    ['sagwa apple', 'nothing', false],
  ])('query %j against %j', (query, answer, matches) => {
    expect(card_matches({ text: '사과', meaning: { en: answer } }, search_text(query, 'en'), 'en')).toBe(matches);
  });
});

let ids = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++ids).padStart(12, '0')}`;

describe('the link channel', () => {
  it('reads without a scope, then sends the learned one', async () => {
    const { channel, sent } = link_side({ 'study-link-read': () => state() });
    expect((await channel.read(ORIGIN)).ok).toBe(true);
    expect((await channel.read(ORIGIN)).ok).toBe(true);
    expect(sent('study-link-read')).toEqual([{ account: 'acct' }, { account: 'acct', remote: 'r1', context: 'ctx' }]);
  });

  it.each([
    ['another remote', { remote: 'r2' }, 'gone'],
    ['no context', { context: undefined }, 'gone'],
    ['an empty context', { context: '' }, 'gone'],
    ['a state that fails its check', { revision: -1 }, 'unknown'],
  ])('an answer with %s ends as %s', async (_name, extra, problem) => {
    const { channel } = link_side({ 'study-link-read': () => ({ ...state(), remote: 'r1', context: 'ctx', ...extra }) });
    expect(await channel.read(ORIGIN)).toMatchObject({ ok: false, problem });
    expect(channel.scope).toBeNull();
  });

  it('refuses a later answer in another context', async () => {
    let context = 'ctx';
    const { channel } = link_side({ 'study-link-read': () => ({ ...state(), context }) });
    await channel.read(ORIGIN);
    context = 'other';
    expect(await channel.read(ORIGIN)).toMatchObject({ ok: false, problem: 'gone' });
  });

  it('sends nothing but a read before the scope is known', async () => {
    const { channel, bridge } = link_side({});
    expect(await channel.prepare(['c1'])).toMatchObject({ ok: false, problem: 'gone' });
    expect(await channel.members(() => ({}))).toMatchObject({ ok: false, problem: 'gone' });
    expect(bridge.calls).toEqual([]);
  });
});

async function opened(handlers: Record<string, (input: Record<string, unknown>) => unknown>) {
  const side = link_side({ 'study-link-read': () => state(), ...handlers });
  const section = new StudyLinkSection(side.channel, ORIGIN, uuid);
  await section.load();
  return { ...side, section };
}

describe('the study link section', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('selects at most three cards; a fourth does nothing', async () => {
    const { section } = await opened({});
    section.edit();
    for (const id of ['a', 'b', 'c', 'd']) section.select(id);
    expect(section.selected).toEqual(['a', 'b', 'c']);
    section.select('b');
    section.select('d');
    expect(section.selected).toEqual(['a', 'c', 'd']);
  });

  it('shows no preview when the prepared cards come back in another order', async () => {
    const { section } = await opened({
      'study-link-prepare': () => ({ source_revision: 4, preview_hash: 'f'.repeat(64), preview: preview({ cards: [card('c2'), card('c1')] }) }),
    });
    section.edit();
    section.select('c1');
    section.select('c2');
    await section.prepare();
    expect(section.prepared).toBeNull();
    expect(section.problem).toBe('unknown');
  });

  it('publishes a prepared preview once consent is given', async () => {
    const { section, sent } = await opened({
      'study-link-prepare': () => ({ source_revision: 7, preview_hash: 'f'.repeat(64), preview: preview() }),
      'study-link-publish': (input) => state({ revision: 5, applied_revision: (input.base_revision as number) + 1 }),
    });
    section.edit();
    section.select('c1');
    section.select('c2');
    await section.prepare();
    await section.change('publish');
    expect(sent('study-link-publish')).toEqual([]);
    section.consent = true;
    await section.change('publish');
    expect(sent('study-link-publish')).toEqual([
      {
        account: 'acct', remote: 'r1', context: 'ctx', operation_id: expect.any(String), base_revision: 4,
        source_revision: 7, preview_hash: 'f'.repeat(64), card_ids: ['c1', 'c2'], publish_preview: true,
      },
    ]);
    expect(section.confirmed).toBe('publish');
    expect(section.state?.revision).toBe(5);
    expect([section.editing, section.prepared, section.pending, section.problem]).toEqual([false, null, null, null]);
  });

  it('keeps a change pending when the answer skips a revision, and checks it with the same id', async () => {
    let applied = 6;
    const { section, sent } = await opened({
      'study-link-stop': () => ({ revision: 6, enabled: false, url: null, preview: null, applied_revision: applied }),
    });
    section.confirm('stop');
    await section.change('stop');
    expect(section.problem).toBe('unknown');
    expect(section.pending?.kind).toBe('stop');
    expect(section.can_retry).toBe(true);
    expect(section.state?.enabled).toBe(true);
    applied = 5;
    await section.retry();
    const [first, second] = sent('study-link-stop');
    expect(second).toEqual(first);
    expect(section.state?.enabled).toBe(false);
    expect(section.pending).toBeNull();
  });

  it.each([
    ['changed', new BackendError('m', 'conflict', [], { server_code: 'LINK_CHANGED' }), false],
    ['gone', new BackendError('m', 'not-found'), false],
    ['unknown', new BackendError('m', 'offline'), true],
  ])('a failed change with %s keeps it pending: %s', async (problem, failure, kept) => {
    const { section } = await opened({
      'study-link-reset': () => {
        throw failure;
      },
    });
    section.confirm('reset');
    await section.change('reset');
    expect(section.problem).toBe(problem);
    expect(section.pending !== null).toBe(kept);
  });

  it.each([
    ['7200 s', { retry_after_seconds: 7200 }, 3600_000],
    ['no wait', {}, 30_000],
  ])('a rate limit with %s locks the section for its wait', async (_name, data, ms) => {
    vi.useFakeTimers();
    const { section } = await opened({
      'study-link-reset': () => {
        throw new BackendError('m', 'rate-limited', [], data);
      },
    });
    section.confirm('reset');
    await section.change('reset');
    expect([section.problem, section.locked, section.can_retry]).toEqual(['limit', true, false]);
    vi.advanceTimersByTime(ms - 1);
    expect(section.cooling.on).toBe(true);
    vi.advanceTimersByTime(1);
    expect(section.cooling.on).toBe(false);
    expect(section.can_retry).toBe(true);
  });

  it('drops answers after closing and cancels the cooling', async () => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => {};
    const { section } = await opened({});
    const side = link_side({ 'study-link-read': () => new Promise((resolve) => (answer = resolve)) });
    const late = new StudyLinkSection(side.channel, ORIGIN, uuid);
    const loading = late.load();
    late.close();
    answer(state());
    await loading;
    expect(late.state).toBeNull();
    section.cooling.start(10);
    section.close();
    expect(vi.getTimerCount()).toBe(0);
  });
});
