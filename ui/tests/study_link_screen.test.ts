// The study link section and the people who joined by link on screen, over a fake native side:
// what each state shows, which controls are open, and that service texts stay text.
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { messages } from '../src/lib/i18n/catalog';
import { study_link_remote } from '../src/sharing/share_panel';
import SharePanel from '../src/sharing/SharePanel.svelte';
import StudyLink from '../src/sharing/StudyLink.svelte';
import { LinkChannel } from '../src/sharing/study_link';
import { card, LINK, ORIGIN, preview, state } from './link_fixtures';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

const t = messages('en').link;

afterEach(() => {
  vi.unstubAllGlobals();
});

type Handler = (input: Record<string, unknown>) => unknown;

function open(handlers: Record<string, Handler>, cards = [card('c1'), card('c2'), card('c3'), card('c4')]) {
  const bridge = new FakeBridge().on('sharing_request', async (args) => {
    const handler = handlers[String(args.action)];
    if (!handler) throw { code: 'unknown', message: `no ${String(args.action)}` };
    const answer = await handler(args.input as Record<string, unknown>);
    return { remote: 'r1', context: 'ctx', ...(answer as object) };
  });
  const backend = new NativeBackend(bridge);
  const app = new AppController({ backend, frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  const channel = new LinkChannel(backend, 'acct', 'd', 'r1');
  const { target } = mount_component(StudyLink, { props: { channel, origin: ORIGIN, cards, language: 'en' }, context: app_context(app) });
  flushSync();
  const text = () => target.textContent ?? '';
  const button = (label: string) =>
    [...target.querySelectorAll('button')].find((entry) => entry.textContent?.trim() === label) as HTMLButtonElement | undefined;
  const click = async (label: string) => {
    const found = button(label);
    if (!found) throw new Error(`no button ${label}: ${[...target.querySelectorAll('button')].map((b) => b.textContent?.trim()).join(', ')}`);
    found.click();
    await settle();
  };
  const sent = (action: string) =>
    bridge.calls.filter((call) => call.args.action === action).map((call) => call.args.input as Record<string, unknown>);
  return { target, text, button, click, sent };
}

const none = () => state({ revision: 2, enabled: false, url: null, preview: null });

describe('the study link section', () => {
  it('creates a link with two sample cards and copies it', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const prepared = preview({ cards: [card('c3'), card('c1')], languages: ['en'], count: 4 });
    const { target, text, button, click, sent } = open({
      'study-link-read': none,
      'study-link-prepare': () => ({ source_revision: 9, preview_hash: 'a'.repeat(64), preview: prepared }),
      'study-link-publish': () => state({ revision: 3, applied_revision: 3, preview: prepared }),
    });
    await settle();
    expect(text()).toContain(t.inactive);
    await click(t.create);
    for (const id of ['c3', 'c1']) (target.querySelector(`[data-study-link-card="${id}"]`) as HTMLInputElement).click();
    flushSync();
    expect(target.querySelector('[data-study-link-count]')?.textContent).toBe('Selected: 2 / 3');
    await click(t.reviewPreview);
    expect(sent('study-link-prepare')[0].card_ids).toEqual(['c3', 'c1']);
    expect(target.querySelector('[data-link-preview]')?.textContent).toContain('4 cards · Korean · English');
    expect(button(t.publish)?.disabled).toBe(true);
    (target.querySelector('.consent input') as HTMLInputElement).click();
    flushSync();
    await click(t.publish);
    expect(text()).toContain(t.active);
    expect(target.querySelector('[data-study-link-status]')?.textContent).toBe(t.confirmedChange);
    expect((target.querySelector('[data-study-link-url]') as HTMLInputElement).value).toBe(LINK);
    await click(t.copy);
    expect(writeText).toHaveBeenCalledWith(LINK);
    expect(button(t.copied)).toBeDefined();
  });

  it('disables the other cards while three are chosen', async () => {
    const { target, click } = open({ 'study-link-read': none });
    await settle();
    await click(t.create);
    for (const id of ['c1', 'c2', 'c3']) (target.querySelector(`[data-study-link-card="${id}"]`) as HTMLInputElement).click();
    flushSync();
    expect((target.querySelector('[data-study-link-card="c4"]') as HTMLInputElement).disabled).toBe(true);
    expect(target.querySelector('[data-study-link-count]')?.textContent).toBe('Selected: 3 / 3');
  });

  it('offers "Check my change" when the answer skips a revision', async () => {
    const { text, button, click, sent } = open({
      'study-link-read': () => state(),
      'study-link-stop': () => state({ revision: 6, enabled: false, url: null, preview: null, applied_revision: 6 }),
    });
    await settle();
    await click(t.stop);
    expect(text()).toContain(t.stopWarning);
    await click(t.stop);
    expect(text()).toContain(t.problems.unknown);
    expect(text()).toContain(t.active);
    expect(button(t.checkChange)?.disabled).toBe(false);
    expect(button(t.refresh)).toBeUndefined();
    await click(t.checkChange);
    const [first, second] = sent('study-link-stop');
    expect(second).toEqual(first);
  });

  it('finds cards by front or translation and shows at most 50 matches', async () => {
    const many = Array.from({ length: 60 }, (_, index) => card(`n${index}`, `단어 ${index}`, { en: `word ${index}` }));
    const { target, text, click } = open({ 'study-link-read': none }, [card('c1', '사과', { en: 'Apple' }), ...many]);
    await settle();
    await click(t.create);
    const boxes = () => target.querySelectorAll('[data-study-link-card]').length;
    expect([boxes(), text().includes(t.firstFifty)]).toEqual([50, true]);
    const search = target.querySelector('[data-study-link-search]') as HTMLInputElement;
    const type = (value: string) => {
      search.value = value;
      search.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    };
    type(' ＡＰＰＬＥ ');
    expect([boxes(), text().includes(t.firstFifty)]).toEqual([1, false]);
    type('pear');
    expect([boxes(), text().includes(t.noMatches)]).toEqual([0, true]);
  });

  it('returns the focus to its heading after an action', async () => {
    const { target, click } = open({ 'study-link-read': () => state() });
    await settle();
    await click(t.replace);
    await settle();
    expect(document.activeElement).toBe(target.querySelector('h3'));
  });

  it('shows service texts as text', async () => {
    const { target, click } = open({
      'study-link-read': () => state({ preview: preview({ owner: '<b>Mina</b>', description: '<img src=x>' }) }),
    });
    await settle();
    await click(t.reviewPreview);
    const block = target.querySelector('[data-link-preview]')!;
    expect(block.textContent).toContain('<b>Mina</b>');
    expect(block.querySelector('b, img')).toBeNull();
  });

  it('shows a sample card\u2019s answer in the chosen language', async () => {
    const sample = card('c1', '사과', { en: 'apple', de: 'Apfel' });
    const { target, click } = open({ 'study-link-read': () => state({ preview: preview({ cards: [sample] }) }) });
    await settle();
    await click(t.reviewPreview);
    const select = target.querySelector('[data-sample-card="c1"] select') as HTMLSelectElement;
    expect(select.value).toBe('en');
    await click(t.showAnswer);
    expect(target.querySelector('[data-sample-card="c1"]')?.textContent).toContain('apple');
    select.value = 'de';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(target.querySelector('[data-sample-card="c1"]')?.textContent).toContain('Apfel');
    expect(target.querySelector('[data-sample-card="c1"] button')?.textContent?.trim()).toBe(t.hideAnswer);
  });

  it('lists the people by link; a separate access cannot be chosen, and the receipt counts', async () => {
    const grant = (n: number) => `0000000${n}-0000-4000-8000-000000000000`;
    const member = (n: number, extra: Record<string, unknown> = {}) => ({
      user: `u${n}`, grant: grant(n), name: `Person ${n}`, role: 'study', independent: false, ...extra,
    });
    const { target, text, click } = open({
      'study-link-read': () => state(),
      'study-link-members': () => ({
        revision: 5,
        members: [member(1), member(2), member(3), member(4, { role: 'edit' }), member(5, { independent: true })],
      }),
      'study-link-remove-members': (input) => ({ operation_id: input.operation_id, revision: 6, removed: ['u1', 'u3'], kept: ['u2'] }),
    });
    await settle();
    await click(t.reviewAccess);
    for (const n of [4, 5]) {
      const row = target.querySelector(`[data-link-member="u${n}"]`)!;
      expect(row.textContent).toContain(t.separateKept);
      expect((row.querySelector('input') as HTMLInputElement).disabled).toBe(true);
    }
    for (const n of [1, 2, 3]) (target.querySelector(`[data-link-member="u${n}"] input`) as HTMLInputElement).click();
    flushSync();
    await click(t.reviewSelection);
    expect(text()).toContain(t.removeHeading);
    await click(t.removeAccess);
    expect([...target.querySelectorAll('[data-link-receipt]')].map((line) => line.textContent)).toEqual([
      'Access removed for 2.',
      '1 kept their separate access.',
    ]);
    expect(target.querySelector('[data-link-member="u2"]')?.textContent).toContain(t.accessKept);
    await click(t.backToLink);
    expect(text()).toContain(t.reviewAccess);
  });

  it('says when nobody joined by link', async () => {
    const { text, button, click } = open({ 'study-link-read': () => state(), 'study-link-members': () => ({ revision: 0, members: [] }) });
    await settle();
    await click(t.reviewAccess);
    expect(text()).toContain(t.nobody);
    expect(button(t.reviewSelection)?.disabled).toBe(true);
  });
});

describe('the share panel', () => {
  it('hosts the study link for the owner, with the deck\u2019s cards read again on Refresh', async () => {
    let fails = true;
    const entry = { card: card('c1', '사과'), revision: 'r', direction: 'forward', progress: { stage: 'new', due_at: null } };
    const summary = { id: 'd', title: 'Verbs', file: 'Verbs.json', language: 'ko', cards: 1, due: 0, fresh: 1, languages: [], reverse: false };
    const view = { state: 'shared', role: 'owner', remote: 'r1', owner: { id: 'u1', name: 'Ana' }, people: [], invites: [], sync: { state: 'saved' }, leaving: null };
    const bridge = new FakeBridge()
      .on('sharing_request', (args) =>
        args.action === 'view' ? view : { remote: 'r1', context: 'ctx', ...state({ enabled: false, url: null, preview: null }) },
      )
      .on('deck', () => {
        if (fails) throw { code: 'io', message: 'The deck could not be read.' };
        return { summary, cards: [entry, { ...entry, direction: 'reverse' }] };
      });
    const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
    app.library = { folder: '/lib', decks: [{ id: 'd', title: 'Verbs', language: 'ko', cards: 1, file: 'Verbs.json' }] } as never;
    app.account = { state: 'signed_in', account: { id: 'u1', name: 'Ana', email: 'ana@example.com' } };
    app.overlay = { name: 'share', deck: 'd' };
    const { target } = mount_component(SharePanel, { props: { deck: 'd' }, context: app_context(app) });
    await settle();
    expect(target.querySelector('[data-study-link] h3')?.textContent).toBe(t.heading);
    expect(target.textContent).toContain(t.syncFirst);
    expect(target.querySelector('[role="alert"]')?.textContent).toContain('The deck could not be read.');
    fails = false;
    const refresh = [...target.querySelectorAll('[role="alert"] button')].find((b) => b.textContent?.trim() === t.refresh) as HTMLButtonElement;
    refresh.click();
    await settle();
    expect(target.querySelector('[role="alert"]')).toBeNull();
    ([...target.querySelectorAll('[data-study-link] button')].find((b) => b.textContent?.trim() === t.create) as HTMLButtonElement).click();
    await settle();
    expect(target.querySelectorAll('[data-study-link-card]').length).toBe(1);
  });
});

describe('the share panel over an offline spell', () => {
  it('orders the queue, the study link and file sharing, and keeps a change waiting for "Check my change" while offline', async () => {
    const view = {
      state: 'shared',
      role: 'owner',
      remote: 'r1',
      owner: { id: 'u1', name: 'Ana' },
      people: [],
      invites: [],
      requests: [],
      sync: { state: 'saved' },
      leaving: null,
      file_sync: { available: true, enabled: false, token: 't', state: 'off', last_shared: null },
    };
    const link: Record<string, () => unknown> = {
      'study-link-read': () => state(),
      'study-link-stop': () => state({ revision: 6, enabled: false, url: null, preview: null, applied_revision: 6 }),
    };
    const bridge = new FakeBridge()
      .on('sharing_request', (args) => {
        const action = String(args.action);
        if (action in link) return { remote: 'r1', context: 'ctx', ...(link[action]() as object) };
        if (action === 'access-requests') return { remote: 'r1', context: 'ctx', revision: 1, requests: [] };
        return view;
      })
      .on('deck', () => ({ summary: { id: 'd', title: 'Verbs', file: 'Verbs.json', language: 'ko', cards: 1, due: 0, fresh: 1, languages: [], reverse: false }, cards: [] }));
    const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
    app.library = { folder: '/lib', decks: [{ id: 'd', title: 'Verbs', language: 'ko', cards: 1, file: 'Verbs.json' }] } as never;
    const ana = { id: 'u1', name: 'Ana', email: 'ana@example.com' };
    app.account = { state: 'signed_in', account: ana };
    app.overlay = { name: 'share', deck: 'd' };
    const { target } = mount_component(SharePanel, { props: { deck: 'd' }, context: app_context(app) });
    await settle();
    const sections = [...target.querySelectorAll('[data-access-queue], [data-study-link], [data-file-sync-section]')];
    expect(sections.map((section) => Object.keys((section as HTMLElement).dataset)[0])).toEqual(['accessQueue', 'studyLink', 'fileSyncSection']);
    const button = (label: string) =>
      [...target.querySelectorAll('[data-study-link] button')].find((entry) => entry.textContent?.trim() === label) as HTMLButtonElement | undefined;
    button(t.stop)!.click();
    await settle();
    button(t.stop)!.click();
    await settle();
    expect(button(t.checkChange)?.disabled).toBe(false);
    for (const state of ['offline', 'checking', 'signed_in'] as const) {
      app.account = { state, account: ana };
      await settle();
      expect(button(t.checkChange), state).toBeDefined();
    }
  });
});

describe('where the share panel shows the study link', () => {
  const owner = { role: 'owner', remote: 'r1', sync: { state: 'saved' }, leaving: null };
  it.each([
    ['the owner while signed in', owner, true, 'r1'],
    ['an editor', { ...owner, role: 'edit' }, true, null],
    ['the owner while signed out', owner, false, null],
    ['a deck without a remote', { ...owner, remote: undefined }, true, null],
    ['a deck whose sync is signed out', { ...owner, sync: { state: 'signed_out' } }, true, null],
    ['a deck being left', { ...owner, leaving: { action: 'stop' } }, true, null],
  ])('%s', (_name, view, signedIn, remote) => {
    expect(study_link_remote(view, signedIn)).toBe(remote);
  });
});
