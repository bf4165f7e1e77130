// Access requests: the records and their checks, the problems of failed calls, the restricted
// link, the channel's scope, and both screens over a fake native side.
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { app_context } from '../src/components/context';
import { BackendError, NativeBackend } from '../src/lib/backend';
import { AppController, type AccountState } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { messages } from '../src/lib/i18n/catalog';
import AccessQueue from '../src/sharing/AccessQueue.svelte';
import AccessRequest from '../src/sharing/AccessRequest.svelte';
import SharePanel from '../src/sharing/SharePanel.svelte';
import { queue_shown } from '../src/sharing/access_screens';
import {
  AccessChannel,
  access_problem,
  parse_access_decision,
  parse_access_queue,
  parse_access_request,
  parse_access_status,
  restricted_link,
} from '../src/sharing/access_requests';
import { FakeBridge, settle } from './fake_bridge';
import { mount_component } from './mounting';

const t = messages('en').access;
const REMOTE = '11111111-2222-4333-8444-555555555555';
const OTHER = '99999999-2222-4333-8444-555555555555';
const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 11, 14, 12, 0);

const id = (n: number) => `aaaaaaaa-0000-4000-8000-${String(n).padStart(12, '0')}`;

function pending(n = 1, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: id(n),
    remote: REMOTE,
    name: `Person ${n}`,
    email: `p${n}@example.org`,
    state: 'pending',
    role: null,
    created_at: NOW - HOUR,
    expires_at: NOW + 24 * HOUR,
    decided_at: null,
    retry_at: null,
    ...extra,
  };
}

const declined = (retry: number) => pending(1, { state: 'declined', decided_at: NOW - HOUR, retry_at: retry });

describe('access request records', () => {
  const cases: [string, Record<string, unknown>, boolean][] = [
    ['a pending request', pending(), true],
    ['a pending request with a decision time', pending(1, { decided_at: NOW }), false],
    ['a pending request with a role', pending(1, { role: 'edit' }), false],
    ['a declined request', declined(NOW + HOUR), true],
    ['a declined request without a retry time', pending(1, { state: 'declined', decided_at: NOW }), false],
    ['a withdrawal that may be retried before it was made', pending(1, { state: 'withdrawn', decided_at: NOW, retry_at: NOW - 1 }), false],
    ['an expired request', pending(1, { state: 'expired', decided_at: NOW }), true],
    ['an ended access with a retry time', pending(1, { state: 'access-ended', retry_at: NOW }), false],
    ['an unknown state', pending(1, { state: 'approved' }), false],
    ['an expiry before the creation', pending(1, { expires_at: NOW - 2 * HOUR }), false],
    ['a time past the last one', pending(1, { expires_at: 8_640_000_000_000_001 }), false],
    ['a fractional time', pending(1, { created_at: NOW + 0.5 }), false],
    ['an upper-case id', pending(1, { id: id(1).toUpperCase() }), false],
    ['a name of 80 characters', pending(1, { name: 'n'.repeat(80) }), true],
    ['a name of 81 characters', pending(1, { name: 'n'.repeat(81) }), false],
    ['a blank name', pending(1, { name: '   ' }), false],
    ['an address without a dotted domain', pending(1, { email: 'p@localhost' }), false],
    ['an address with a space', pending(1, { email: 'p q@example.org' }), false],
    ['an address in angle brackets', pending(1, { email: '<p@example.org>' }), false],
    ['an address with two "@"', pending(1, { email: 'p@q@example.org' }), false],
    ['an address of 255 characters', pending(1, { email: `${'p'.repeat(243)}@example.org` }), false],
  ];
  it.each(cases)('%s', (_name, record, valid) => {
    expect(parse_access_request(record) !== null).toBe(valid);
  });

  const statuses: [string, unknown, boolean][] = [
    ['no request', { remote: REMOTE, state: 'none' }, true],
    ['a member who studies', { remote: REMOTE, state: 'member', role: 'study' }, true],
    ['the owner', { remote: REMOTE, state: 'member', role: 'owner' }, true],
    ['a member without a role', { remote: REMOTE, state: 'member', role: null }, false],
    ['a request', pending(), true],
    ['a nil deck id', { remote: '00000000-0000-0000-0000-000000000000', state: 'none' }, false],
    ['no object', 'none', false],
  ];
  it.each(statuses)('status: %s', (_name, answer, valid) => {
    expect(parse_access_status(answer) !== null).toBe(valid);
  });

  const queues: [string, unknown[], boolean][] = [
    ['50 requests', Array.from({ length: 50 }, (_, n) => pending(n)), true],
    ['51 requests', Array.from({ length: 51 }, (_, n) => pending(n)), false],
    ['a request that is not pending', [pending(1), declined(NOW)], false],
    ['two requests with the same id', [pending(1), pending(1)], false],
    ['a request for another deck', [pending(1, { remote: OTHER })], false],
    ['an invalid request', [pending(1, { decided_at: NOW })], false],
  ];
  it.each(queues)('queue: %s', (_name, requests, valid) => {
    expect(parse_access_queue({ remote: REMOTE, requests }) !== null).toBe(valid);
  });

  const decisions: [string, unknown, boolean][] = [
    ['approved as editor', { remote: REMOTE, request_id: id(1), state: 'approved', role: 'edit' }, true],
    ['approved without a role', { remote: REMOTE, request_id: id(1), state: 'approved', role: null }, false],
    ['declined', { remote: REMOTE, request_id: id(1), state: 'declined', role: null }, true],
    ['declined with a role', { remote: REMOTE, request_id: id(1), state: 'declined', role: 'study' }, false],
    ['withdrawn', { remote: REMOTE, request_id: id(1), state: 'withdrawn' }, true],
    ['without a request id', { remote: REMOTE, state: 'withdrawn' }, false],
  ];
  it.each(decisions)('decision: %s', (_name, answer, valid) => {
    expect(parse_access_decision(answer) !== null).toBe(valid);
  });
});

describe('access problems', () => {
  const failure = (code: string, server_code?: string) =>
    new BackendError('failed', code as never, [], server_code ? { server_code } : null);
  const cases: [string, unknown, string][] = [
    ['not a command error', new TypeError('boom'), 'unknown'],
    ['a changed account', failure('server', 'ACCOUNT_CHANGED'), 'gone'],
    ['a changed request, whatever the error code', failure('conflict', 'REQUEST_CHANGED'), 'changed'],
    ['a member limit', failure('conflict', 'MEMBER_LIMIT'), 'capacity'],
    ['a membership limit', failure('rate-limited', 'MEMBERSHIP_LIMIT'), 'capacity'],
    ['a removed access', failure('access-removed'), 'gone'],
    ['a missing deck', failure('not-found'), 'gone'],
    ['signed out', failure('unauthorized'), 'signedOut'],
    ['no permission', failure('permission-denied'), 'denied'],
    ['busy workers', failure('busy'), 'limit'],
    ['a rate limit', failure('rate-limited'), 'limit'],
    ['a refused name', failure('invalid'), 'invalid'],
    ['an answer that failed its check', failure('invalid-response'), 'unknown'],
    ['offline', failure('offline'), 'unknown'],
  ];
  it.each(cases)('%s', (_name, error, problem) => {
    expect(access_problem(error)).toBe(problem);
  });
});

describe('the restricted link', () => {
  it.each([
    ['en', `https://fernwick.app/shared/?deck=${REMOTE}`],
    ['de', `https://fernwick.app/de/shared/?deck=${REMOTE}`],
    ['ja', `https://fernwick.app/ja/shared/?deck=${REMOTE}`],
  ])('in %s', (locale, link) => {
    expect(restricted_link(REMOTE, locale)).toBe(link);
  });
});

describe('the access channel', () => {
  const status = { remote: REMOTE, state: 'none', context: 'c1' };

  it('learns its scope from the first valid answer and sends it afterwards', async () => {
    const inputs: Record<string, unknown>[] = [];
    const answers: unknown[] = [{ remote: REMOTE, state: 'none' }, status, status, { ...status, context: 'c2' }];
    const channel = AccessChannel.requester(async (_action, _deck, input) => {
      inputs.push(input);
      return answers.shift();
    }, 'u1', { kind: 'invites', id: OTHER });
    expect(await channel.change('access-create', { request_id: id(1) }, parse_access_status)).toEqual({ ok: false, problem: 'gone' });
    expect(inputs).toEqual([]);
    expect(await channel.read('access-status', parse_access_status)).toEqual({ ok: false, problem: 'unknown' });
    expect((await channel.read('access-status', parse_access_status)).ok).toBe(true);
    expect((await channel.read('access-status', parse_access_status)).ok).toBe(true);
    expect(await channel.read('access-status', parse_access_status)).toEqual({ ok: false, problem: 'gone' });
    expect(inputs[0]).toEqual({ account: 'u1', target: { kind: 'invites', id: OTHER } });
    expect(inputs[2]).toEqual({ account: 'u1', target: { kind: 'invites', id: OTHER }, remote: REMOTE, context: 'c1' });
  });

  it('refuses an answer for another deck than the one a deck link names', async () => {
    const channel = AccessChannel.requester(async () => status, 'u1', { kind: 'decks', id: OTHER });
    expect(await channel.read('access-status', parse_access_status)).toEqual({ ok: false, problem: 'gone' });
  });
});

// --- Both screens over a fake native side ---

type Answer = (input: Record<string, unknown>, action: string) => unknown;

afterEach(() => {
  vi.useRealTimers();
});

const ANA: AccountState = { state: 'signed_in', account: { id: 'u1', name: 'Ana', email: 'ana@example.org' } };

function host(answers: Record<string, Answer>, locale = 'en') {
  const bridge = new FakeBridge().on('sharing_request', (args) => {
    const action = String(args.action);
    const answer = answers[action];
    if (!answer) throw new Error(`no answer for ${action}`);
    return answer(args.input as Record<string, unknown>, action);
  });
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: [locale] });
  app.account = ANA;
  const target = document.body.appendChild(document.createElement('div'));
  const sent = (action: string) =>
    bridge.calls.filter((call) => call.args.action === action).map((call) => call.args.input as Record<string, unknown>);
  const button = (key: string) => target.querySelector(`[data-access-${key}]`) as HTMLButtonElement | null;
  const line = () => target.querySelector('[data-access-line]')?.textContent ?? '';
  return { app, bridge, target, sent, button, line };
}

const done = async () => {
  await settle();
  flushSync();
};

function requester(answers: Record<string, Answer>, onopen: (remote: string) => void = () => {}) {
  const page = host(answers);
  let n = 0;
  mount_component(AccessRequest, {
    target: page.target,
    props: { target: { kind: 'decks', id: REMOTE }, onopen, uuid: () => id(100 + ++n) },
    context: app_context(page.app),
  });
  return page;
}

const scoped = (answer: Record<string, unknown>) => ({ ...answer, context: 'ctx' });

describe('the requester screen', () => {
  it('sends a request under the typed name and confirms it', async () => {
    let state: Record<string, unknown> = { remote: REMOTE, state: 'none' };
    const page = requester({
      'access-status': () => scoped(state),
      'access-create': (input) => {
        state = pending(1, { name: input.display_name, email: 'ana@example.org' });
        return scoped(state);
      },
    });
    await done();
    expect(page.target.querySelector('h3')?.textContent).toBe('Ask for access');
    expect(page.target.textContent).toContain('ana@example.org');
    const name = page.target.querySelector('[data-access-name]') as HTMLInputElement;
    expect(name.value).toBe('Ana');
    name.value = 'Ana P';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(page.button('submit')?.textContent?.trim()).toBe('Request access');
    page.button('submit')!.click();
    await done();
    expect(page.sent('access-create')).toEqual([
      {
        account: 'u1',
        target: { kind: 'decks', id: REMOTE },
        remote: REMOTE,
        context: 'ctx',
        request_id: id(101),
        display_name: 'Ana P',
        disclose_identity: true,
      },
    ]);
    expect(page.target.querySelector('h3')?.textContent).toBe('Request sent');
    expect(page.target.textContent).toContain('Change confirmed.');
    expect(page.target.textContent).toContain(t.leadPending);
    expect(page.target.textContent).toContain('Ana P');
    expect(page.target.textContent).toContain('Request expires');
  });

  it.each([
    ['81 characters', 'n'.repeat(81)],
    ['only spaces', '    '],
  ])('cannot send a name of %s', async (_name, typed) => {
    const page = requester({ 'access-status': () => scoped({ remote: REMOTE, state: 'none' }) });
    await done();
    const name = page.target.querySelector('[data-access-name]') as HTMLInputElement;
    name.value = typed;
    name.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(page.button('submit')?.disabled).toBe(true);
    page.target.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await done();
    expect(page.sent('access-create')).toEqual([]);
  });

  it('holds "Request again" until a declined request may be sent again', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'Date'] });
    vi.setSystemTime(NOW);
    const page = requester({ 'access-status': () => scoped(declined(NOW + 2 * HOUR)) });
    await done();
    expect(page.target.querySelector('h3')?.textContent).toBe('Request declined');
    const retry = page.target.querySelector('[data-access-retry]');
    expect(retry?.textContent).toContain('You can request again after');
    expect(retry?.querySelector('time')?.getAttribute('datetime')).toBe(new Date(NOW + 2 * HOUR).toISOString());
    expect(page.button('submit')?.textContent?.trim()).toBe('Request again');
    expect(page.button('submit')?.disabled).toBe(true);
    vi.advanceTimersByTime(2 * HOUR - 30_000);
    flushSync();
    expect(page.button('submit')?.disabled).toBe(true);
    vi.advanceTimersByTime(30_000);
    flushSync();
    expect(page.target.querySelector('[data-access-retry]')).toBeNull();
    expect(page.button('submit')?.disabled).toBe(false);
  });

  it('keeps a request without a valid answer pending and sends the same one again', async () => {
    const created = [{ remote: REMOTE, state: 'weird' }, pending(1, { name: 'Ana' })];
    const page = requester({
      'access-status': () => scoped({ remote: REMOTE, state: 'none' }),
      'access-create': () => scoped(created.shift()!),
    });
    await done();
    page.button('submit')!.click();
    await done();
    expect(page.line()).toBe('No confirmation received. Try again sends the exact same request.');
    expect(page.button('check')).toBeNull();
    page.button('retry-button')!.click();
    await done();
    const [first, second] = page.sent('access-create');
    expect(second).toEqual(first);
    expect(page.line()).toBe('');
  });

  it.each([
    ['drops', new BackendError('changed', 'conflict', [], { server_code: 'REQUEST_CHANGED' }), t.problems.changed, false],
    ['keeps, locked,', new BackendError('gone', 'wrong-account'), t.problems.gone, true],
  ])('%s a request the service refused', async (_name, error, text, locked) => {
    const page = requester({
      'access-status': () => scoped({ remote: REMOTE, state: 'none' }),
      'access-create': () => {
        throw error;
      },
    });
    await done();
    page.button('submit')!.click();
    await done();
    expect(page.line()).toBe(text);
    expect(page.button('check')?.disabled).toBe(locked);
  });

  it('withdraws a pending request', async () => {
    let state = pending(1);
    const page = requester({
      'access-status': () => scoped(state),
      'access-withdraw': (input) => {
        state = pending(1, { state: 'withdrawn', decided_at: NOW, retry_at: NOW });
        return scoped({ remote: REMOTE, request_id: input.request_id, state: 'withdrawn' });
      },
    });
    await done();
    page.button('withdraw')!.click();
    await done();
    expect(page.sent('access-withdraw')[0]).toMatchObject({ request_id: id(1), remote: REMOTE, context: 'ctx' });
    expect(page.target.querySelector('h3')?.textContent).toBe('Request withdrawn');
    expect(page.target.querySelector('.confirmed')?.textContent).toBe('Request withdrawn');
  });

  it('hides the old status when the reading after a confirmed withdrawal fails', async () => {
    let reads = 0;
    const page = requester({
      'access-status': () => {
        if (++reads > 1) throw new BackendError('offline', 'offline');
        return scoped(pending(1));
      },
      'access-withdraw': (input) => scoped({ remote: REMOTE, request_id: input.request_id, state: 'withdrawn' }),
    });
    await done();
    page.button('withdraw')!.click();
    await done();
    expect(page.target.querySelector('h3')?.textContent).toBe('Ask for access');
    expect(page.button('withdraw')).toBeNull();
    expect(page.button('submit')).toBeNull();
    expect(page.line()).toBe('Could not load the access status. Try again.');
    expect(page.target.querySelector('.confirmed')?.textContent).toBe('Request withdrawn');
  });

  it('opens the deck for a member', async () => {
    const opened: string[] = [];
    const page = requester({ 'access-status': () => scoped({ remote: REMOTE, state: 'member', role: 'edit' }) }, (remote) =>
      opened.push(remote),
    );
    await done();
    expect(page.target.querySelector('h3')?.textContent).toBe('You have access');
    page.button('open')!.click();
    expect(opened).toEqual([REMOTE]);
  });

  it('loads again when sharing changes', async () => {
    let state: Record<string, unknown> = pending(1);
    const page = requester({ 'access-status': () => scoped(state) });
    await done();
    state = { remote: REMOTE, state: 'member', role: 'study' };
    page.app.sharingRevision += 1;
    flushSync();
    await done();
    expect(page.target.querySelector('h3')?.textContent).toBe('You have access');
  });
});

function owner(answers: Record<string, Answer>, locale = 'en', incoming: unknown = []) {
  const page = host(answers, locale);
  const props = $state({ deck: 'd1', remote: REMOTE, account: 'u1', incoming });
  mount_component(AccessQueue, { target: page.target, props, context: app_context(page.app) });
  return { ...page, props };
}

describe('the owner queue', () => {
  it('refuses a queue of 51 requests', async () => {
    const page = owner({
      'access-queue': () => scoped({ remote: REMOTE, requests: Array.from({ length: 51 }, (_, n) => pending(n)) }),
    });
    await done();
    expect(page.line()).toBe('Could not load the access status. Try again.');
    expect(page.target.querySelector('[data-access-count]')?.textContent).toBe('—');
    expect(page.button('check')?.disabled).toBe(false);
  });

  it('approves with the chosen role and sends the same decision again when the answer does not match', async () => {
    let requests = [pending(1), pending(2)];
    const decided = [
      { remote: REMOTE, request_id: id(2), state: 'approved', role: 'study' },
      { remote: REMOTE, request_id: id(2), state: 'approved', role: 'edit' },
    ];
    const page = owner({
      'access-queue': () => scoped({ remote: REMOTE, requests }),
      'access-decide': () => {
        const answer = decided.shift()!;
        if (answer.role === 'edit') requests = [pending(1)];
        return scoped(answer);
      },
    });
    await done();
    expect(page.target.querySelector('[data-access-count]')?.textContent).toBe('2');
    const review = page.target.querySelector(`[data-request="${id(2)}"]`) as HTMLButtonElement;
    expect(review.getAttribute('aria-label')).toBe('Review request: Person 2');
    review.click();
    flushSync();
    expect(page.target.querySelector('h3')?.textContent).toContain('Review request');
    expect(page.target.textContent).toContain('Person 2');
    (page.target.querySelector('[data-access-role="edit"]') as HTMLInputElement).click();
    flushSync();
    page.button('approve')!.click();
    await done();
    expect(page.line()).toBe('No confirmation received. Try again sends the exact same request.');
    expect(page.button('approve')?.disabled).toBe(true);
    page.button('retry-button')!.click();
    await done();
    const sent = page.sent('access-decide');
    expect(sent).toHaveLength(2);
    expect(sent[0]).toEqual({ account: 'u1', remote: REMOTE, context: 'ctx', request_id: id(2), role: 'edit' });
    expect(sent[1]).toEqual(sent[0]);
    expect(page.target.textContent).toContain('Decision confirmed.');
    expect(page.target.querySelector('[data-access-count]')?.textContent).toBe('1');
    expect(page.sent('access-queue')[1]).toEqual({ account: 'u1', remote: REMOTE, context: 'ctx' });
  });

  it('declines with no role and drops a decision on a changed request', async () => {
    const page = owner({
      'access-queue': () => scoped({ remote: REMOTE, requests: [pending(1)] }),
      'access-decide': () => {
        throw new BackendError('changed', 'conflict', [], { server_code: 'REQUEST_CHANGED' });
      },
    });
    await done();
    (page.target.querySelector(`[data-request="${id(1)}"]`) as HTMLButtonElement).click();
    flushSync();
    page.button('decline')!.click();
    await done();
    expect(page.sent('access-decide')[0]).toMatchObject({ request_id: id(1), role: null });
    expect(page.line()).toBe(t.problems.changed);
    expect(page.button('back')?.disabled).toBe(false);
    page.button('back')!.click();
    await done();
    expect(page.line()).toBe('');
    expect(document.activeElement?.getAttribute('data-request')).toBe(id(1));
  });

  it('reloads when the pending requests of the sharing view change', async () => {
    const page = owner({ 'access-queue': () => scoped({ remote: REMOTE, requests: [] }) }, 'en', []);
    await done();
    expect(page.target.textContent).toContain('No requests waiting for review.');
    page.props.incoming = [];
    flushSync();
    await done();
    expect(page.sent('access-queue')).toHaveLength(1);
    page.props.incoming = [{ id: id(1) }];
    flushSync();
    await done();
    expect(page.sent('access-queue')).toHaveLength(2);
  });

  it('shows and copies the restricted link in the interface language', async () => {
    const page = owner({ 'access-queue': () => scoped({ remote: REMOTE, requests: [] }) }, 'de');
    await done();
    const field = page.target.querySelector('[data-access-link]') as HTMLInputElement;
    expect(field.value).toBe(`https://fernwick.app/de/shared/?deck=${REMOTE}`);
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (text: string) => void written.push(text) },
    });
    page.button('copy')!.click();
    await done();
    expect(written).toEqual([field.value]);
    expect(page.target.textContent).toContain(messages('de').access.linkCopied);
  });
});

describe('the queue in the share panel', () => {
  const view = { state: 'shared', role: 'owner', remote: REMOTE, sync: { state: 'saved' }, leaving: null, requests: [] };
  const cases: [string, Record<string, unknown>, boolean, boolean][] = [
    ['the owner, signed in', view, true, true],
    ['signed out on this PC', view, false, false],
    ['an editor', { ...view, role: 'edit' }, true, false],
    ['sharing signed out', { ...view, sync: { state: 'signed_out' } }, true, false],
    ['a stop under way', { ...view, leaving: { action: 'stop', state: 'confirming' } }, true, false],
    ['no remote id yet', { ...view, remote: null }, true, false],
  ];
  it.each(cases)('%s', (_name, shared, signedIn, shown) => {
    expect(queue_shown(shared, signedIn)).toBe(shown);
  });

  it('lists the requests under the people with access', async () => {
    const page = host({
      view: () => ({ ...view, owner: { id: 'u1', name: 'Ana' }, people: [{ id: 'u1', name: 'Ana', role: 'owner', you: true }], invites: [] }),
      'access-queue': () => scoped({ remote: REMOTE, requests: [pending(1)] }),
    });
    page.app.library = { folder: '/lib', decks: [{ id: 'd1', title: 'Verbs', language: 'es', cards: 2 }] } as never;
    page.app.overlay = { name: 'share', deck: 'd1' };
    mount_component(SharePanel, { target: page.target, props: { deck: 'd1' }, context: app_context(page.app) });
    await done();
    expect(page.sent('access-queue')[0]).toEqual({ account: 'u1' });
    expect(page.target.querySelector('[data-access-queue] h3')?.textContent).toContain('Access requests');
    expect(page.target.textContent).toContain('Person 1');
  });
});
