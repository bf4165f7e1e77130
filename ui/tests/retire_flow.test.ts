// Leaving and stopping a shared deck: the flow in the share panel over a fake native side, the
// flow's own steps where live editing could send held work, and the controller's reports of
// requests that finish later.
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { app_context } from '../src/components/context';
import { BackendError, NativeBackend } from '../src/lib/backend';
import { AppController, type AccountState } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { messages } from '../src/lib/i18n/catalog';
import SharePanel from '../src/sharing/SharePanel.svelte';
import {
  commands_text,
  describe_command,
  flow_buttons,
  flow_text,
  RetireFlow,
  type HeldCommand,
  type RetireHost,
} from '../src/sharing/retire_flow.svelte';
import { RetirementReports, type RetirementResult } from '../src/sharing/retirement_reports';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle, unmount_component } from './mounting';

const en = messages('en');
const m = en.sharing;
const ANA: AccountState = { state: 'signed_in', account: { id: 'u1', name: 'Ana', email: 'ana@example.com' } };

afterEach(() => {
  vi.useRealTimers();
});

function view(role: string | null) {
  return {
    state: 'shared',
    role,
    owner: { id: 'u0', name: 'Mina' },
    people: [],
    invites: [],
    sync: { state: 'saved' },
    leaving: null,
    live: false,
    remote: '0b7c6f6e-5a43-4d41-9c1f-3f3f5b0e1a11',
  };
}

/** A fake native side with the commands a started controller reads. */
function native(library: unknown): FakeBridge {
  return new FakeBridge()
    .on('library', () => library)
    .on('settings', () => ({ language: 'en', languages: ['en'], library: '/lib' }))
    .on('account', () => ANA)
    .on('updates', () => ({ state: 'idle' }))
    .on('installation', () => ({ version: '0.6.27', unread: false }))
    .on('shared_link_pending', () => null);
}

/** The share panel of deck "d" with the given role: the retirement check answers `counts`, stop
 * and leave answer from `end`, and the view is `shown` (by default the role's view until a stop
 * or leave completes). */
function panel(
  role: string | null,
  counts: () => unknown,
  end: (input: Record<string, unknown>) => unknown,
  shown?: () => Record<string, unknown>,
) {
  let current: Record<string, unknown> = view(role);
  const bridge = native({ folder: '/lib', decks: [{ id: 'd', title: 'Verbs', language: 'es', cards: 3, file: 'Verbs.json' }] })
    .on('sharing_request', (args) => {
      const input = (args.input ?? {}) as Record<string, unknown>;
      switch (args.action) {
        case 'view':
          return shown ? shown() : current;
        case 'retirement-check':
          return counts();
        case 'stop':
        case 'leave':
          return Promise.resolve(end({ action: args.action, ...input })).then((answer) => {
            if ((answer as { state?: unknown } | null)?.state === 'complete') current = { state: 'local' };
            return answer;
          });
        default:
          return [];
      }
    });
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  const stop = app.start();
  app.library = { folder: '/lib', decks: [{ id: 'd', title: 'Verbs', language: 'es', cards: 3, file: 'Verbs.json' }] } as never;
  app.account = ANA;
  app.overlay = { name: 'share', deck: 'd' };
  const { target, instance } = mount_component(SharePanel, { props: { deck: 'd' }, context: app_context(app) });
  flushSync();
  const buttons = () => [...target.querySelectorAll('footer button')].map((button) => button.textContent?.trim());
  const press = (label: string) => {
    const button = [...target.querySelectorAll<HTMLButtonElement>('footer button')].find(
      (candidate) => candidate.textContent?.trim() === label,
    );
    if (!button) throw new Error(`no button ${label} in ${JSON.stringify(buttons())}`);
    button.click();
    flushSync();
  };
  const text = () => target.querySelector('[data-retire-text]')?.textContent?.trim();
  const ends = () => bridge.calls.filter((call) => call.args.action === 'stop' || call.args.action === 'leave');
  return { app, bridge, target, instance, buttons, press, text, ends, stop };
}

describe('leaving or stopping from the share panel', () => {
  it.each([
    {
      name: 'no unsent changes and 2 drafts, leaving with the copy',
      role: 'edit',
      counts: { changes: 0, drafts: 2, documents: ['r/c1', 'r/c2'] },
      text: 'You stop getting changes. Your copy stays on this PC as your own deck, with your progress. 2 drafts of yours stay on this PC. You’ll find them on this deck’s page.',
      buttons: ['Cancel', 'Leave deck'],
    },
    {
      name: '3 unsent changes while only studying',
      role: 'study',
      counts: { changes: 3, drafts: 0, documents: ['r/c1'] },
      text: '3 changes to this deck on this PC can’t be sent, since you can only study this deck now. Keep them as drafts first.',
      buttons: ['Cancel', 'Keep as drafts'],
    },
    {
      name: 'one unsent change of an editor without live editing here',
      role: 'edit',
      counts: { changes: 1, drafts: 0, documents: ['r/c1'] },
      text: '1 change to this deck on this PC can’t be sent from here right now. Keep it as a draft first.',
      buttons: ['Cancel', 'Keep as drafts'],
    },
    {
      name: 'the owner with nothing unsent',
      role: 'owner',
      counts: { changes: 0, drafts: 0, documents: [] },
      text: m.stopConfirm,
      buttons: ['Cancel', 'Stop sharing'],
    },
    {
      name: 'a retirement check answer that cannot be read',
      role: 'edit',
      counts: { changes: -1, drafts: 0, documents: [] },
      text: 'The answer to "retirement-check" could not be read.',
      buttons: ['Close'],
    },
  ])('$name', async ({ role, counts, text, buttons }) => {
    const ui = panel(role, () => counts, () => null);
    await settle(12);
    ui.press(role === 'owner' ? 'Stop sharing' : 'Leave deck');
    await settle(12);
    expect(ui.text()).toBe(text);
    expect(ui.buttons()).toEqual(buttons);
    ui.stop();
  });

  it('keeps unsent changes as drafts, rechecks and reaches the final choice', async () => {
    let counts = { changes: 2, drafts: 0, documents: ['r/c1'] };
    const ui = panel('study', () => counts, () => null);
    await settle(12);
    ui.press('Leave deck');
    await settle(12);
    counts = { changes: 0, drafts: 2, documents: [] };
    // Keeping the drafts first loads the live documents' code. Loaded here, before the press, the
    // wait below is for the flow alone: compiling that code on demand, behind every other test
    // file's modules, can take longer than the wait on a busy machine.
    await import('../src/live/held');
    ui.press('Keep as drafts');
    await vi.waitFor(() => {
      flushSync();
      expect(ui.text()).toBe(`${m.leaveKeep} ${m.draftsStay(2, true)}`);
    });
    expect(ui.buttons()).toEqual(['Cancel', 'Leave deck']);
    ui.stop();
  });

  it('ends an owner’s stop with one request, however often the button is pressed', async () => {
    let answer!: (value: unknown) => void;
    const ui = panel('owner', () => ({ changes: 0, drafts: 0, documents: [] }), () => new Promise((done) => (answer = done)));
    await settle(12);
    ui.press('Stop sharing');
    await settle(12);
    ui.press('Stop sharing');
    expect(ui.buttons()).toEqual(['Cancel', 'Stopping…']);
    const stopping = ui.target.querySelectorAll<HTMLButtonElement>('footer button')[1];
    expect(stopping.disabled).toBe(true);
    stopping.click();
    stopping.click();
    await settle(12);
    expect(ui.ends()).toHaveLength(1);
    expect(ui.ends()[0].args.input).toEqual({ delete_shared_copy: true, accepted_drafts: 0 });
    answer({ state: 'complete', retention: 'ret-1', kept: [] });
    await settle(12);
    expect(ui.app.overlay).toBeNull();
    expect(ui.app.toasts.map((toast) => toast.message)).toEqual(['Sharing stopped. The deck is only on this PC again.']);
    // The event of the same request, shown already, is not shown again.
    ui.bridge.deliver('sharing-retained', { deck: 'd', retention: 'ret-1', result: { state: 'complete', retention: 'ret-1', kept: [] } });
    await settle(12);
    expect(ui.app.toasts).toHaveLength(1);
    ui.stop();
  });

  it('shows a stop held open elsewhere, then its result once it is retained', async () => {
    const ui = panel('owner', () => ({ changes: 0, drafts: 0, documents: [] }), () => ({
      state: 'open-elsewhere',
      retention: 'ret-2',
      kept: [],
    }));
    await settle(12);
    ui.press('Stop sharing');
    await settle(12);
    ui.press('Stop sharing');
    await settle(12);
    expect(ui.text()).toBe(
      'This deck’s file is open in another program, so stopping sharing finishes once that program lets go of it.',
    );
    expect(ui.buttons()).toEqual(['Close']);
    ui.bridge.deliver('sharing-retained', {
      deck: 'd',
      retention: 'ret-2',
      result: { state: 'complete', retention: 'ret-2', kept: ['Verbs (kept).json'] },
    });
    await settle(12);
    expect(ui.text()).toBe('Sharing stopped. The deck is only on this PC again.');
    expect(ui.buttons()).toEqual(['Done']);
    expect(ui.target.querySelector('[data-kept-files]')?.textContent).toContain('A copy of its file was kept in your library:');
    expect(ui.target.querySelector('[data-kept-files] code')?.textContent).toBe('Verbs (kept).json');
    expect(ui.app.toasts).toEqual([]);
    ui.stop();
  });

  it('goes back to the choice when the request finds more unsent work than was accepted', async () => {
    const ui = panel('study', () => ({ changes: 0, drafts: 1, documents: [] }), () => {
      throw { code: 'unsent-changes', message: 'Review the changes.', data: { changes: 4, drafts: 1, documents: ['r/c9', 7] } };
    });
    await settle(12);
    ui.press('Leave deck');
    await settle(12);
    ui.press('Leave deck');
    await settle(12);
    expect(ui.text()).toBe(m.unsentStudy(4));
    expect(ui.buttons()).toEqual(['Cancel', 'Keep as drafts']);
    ui.stop();
  });

  it('shows a failed request that the native side recorded anyway as held', async () => {
    let recorded = false;
    const ui = panel(
      'edit',
      () => ({ changes: 0, drafts: 0, documents: [] }),
      () => {
        recorded = true;
        throw { code: 'offline', message: 'No connection.' };
      },
      () => (recorded ? { ...view('edit'), leaving: { state: 'confirming', action: 'leave', keep_copy: true } } : view('edit')),
    );
    await settle(12);
    ui.press('Leave deck');
    await settle(12);
    ui.press('Leave deck');
    await settle(12);
    expect(ui.text()).toBe(m.heldConfirming('leave'));
    expect(ui.buttons()).toEqual(['Close']);
    ui.stop();
  });

  it('hands the result to a notification when the panel closes while the request runs', async () => {
    let answer!: (value: unknown) => void;
    const ui = panel('edit', () => ({ changes: 0, drafts: 0, documents: [] }), () => new Promise((done) => (answer = done)));
    await settle(12);
    ui.press('Leave deck');
    await settle(12);
    ui.press('Leave deck');
    await settle(12);
    ui.app.overlay = null;
    unmount_component(ui.instance);
    answer({ state: 'complete', retention: 'ret-3', kept: [] });
    ui.bridge.deliver('sharing-retained', { deck: 'd', retention: 'ret-3', result: { state: 'complete', retention: 'ret-3', kept: ['a.json'] } });
    await settle(12);
    expect(ui.app.toasts.map((toast) => toast.message)).toEqual([
      '“Verbs” is no longer shared on this PC. A copy of its file was kept in your library.',
    ]);
    ui.stop();
  });
});

/** A host whose live editing can send held work; its answers come from the test. */
function host(overrides: Partial<RetireHost> & { checks: unknown[] }): RetireHost & { calls: string[] } {
  const calls: string[] = [];
  const reports = new RetirementReports(() => calls.push('toast'));
  const checks = [...overrides.checks];
  return {
    calls,
    backend: {
      retirementCheck: async () => checks.shift(),
      stopSharing: async () => ({ state: 'complete', retention: 'r', kept: [] }),
      leaveDeck: async () => ({ state: 'complete', retention: 'r', kept: [] }),
      sharing: async () => ({ state: 'shared' }),
    },
    account: { state: 'signed_in' },
    liveEditing: true,
    closeLive: async () => void calls.push('closeLive'),
    sendHeld: async (documents) => void calls.push(`send ${documents.join(',')}`),
    keepHeld: async () => [],
    letGoOf: async () => [],
    reportingRetirement: (deck, on) => reports.reporting(deck, on),
    reportedRetirement: (deck, retention) => reports.reportedResult(deck, retention),
    heldRetirement: (deck, retention, callback) => reports.waitFor(deck, retention, callback),
    refreshSharing: async () => {},
    explain: (error) => (error instanceof Error ? error.message : String(error)),
    ...overrides,
  };
}

const ROW_ADDED: HeldCommand = { operation: 'op-1', intent: { type: 'command', command: { type: 'add_row', row: 'x' } } };

describe('the flow with live editing at hand', () => {
  it('offers to send first, then to send again or keep when changes are still unsent', async () => {
    const fake = host({ checks: [{ changes: 2, drafts: 0, documents: ['r/a', 'r/b'] }, { changes: 1, drafts: 0, documents: ['r/a'] }] });
    const flow = new RetireFlow(fake, 'd', 'leave', true, { role: 'edit', live: true });
    await flow.begin();
    expect(flow.unsendable).toBeNull();
    expect(flow_text(flow, m)).toBe(m.unsentSend(2));
    expect(flow_buttons(flow, m).map((button) => button.label)).toEqual(['Cancel', 'Send now']);
    await flow.send();
    expect(fake.calls).toEqual(['closeLive', 'send r/a,r/b']);
    expect(flow_text(flow, m)).toBe('1 change still hasn’t been sent. Send it again, or keep it as a draft.');
    expect(flow_buttons(flow, m).map((button) => button.label)).toEqual(['Cancel', 'Keep as drafts', 'Send again']);
  });

  it('keeps the previous step on the screen, disabled, while a busy step runs', async () => {
    let release!: () => void;
    const fake = host({
      checks: [{ changes: 1, drafts: 0, documents: ['r/a'] }, { changes: 0, drafts: 0, documents: [] }],
      sendHeld: () => new Promise<void>((done) => (release = done)),
    });
    const flow = new RetireFlow(fake, 'd', 'stop', true, { role: 'owner', live: true });
    await flow.begin();
    const sending = flow.send();
    expect(flow.step.name).toBe('sending');
    expect(flow.shown.name).toBe('unsent');
    expect(flow_buttons(flow, m).every((button) => button.disabled)).toBe(true);
    flow.cancel();
    expect(flow.step.name).toBe('sending');
    release();
    await sending;
    expect(flow.shown).toEqual({ name: 'confirm', drafts: 0 });
  });

  it('lists a change without text, lets it go and reaches the final choice', async () => {
    const fake = host({
      checks: [{ changes: 1, drafts: 0, documents: ['r/a'] }, { changes: 0, drafts: 0, documents: [] }],
      keepHeld: async () => [ROW_ADDED],
      letGoOf: async (documents, commands) => {
        fake.calls.push(`let go ${documents.join(',')} ${commands.map((held) => held.operation).join(',')}`);
        return [];
      },
    });
    const flow = new RetireFlow(fake, 'd', 'leave', true, { role: 'study', live: true });
    await flow.begin();
    await flow.keep();
    expect(flow_text(flow, m)).toBe(m.commandsLead(1));
    expect(flow_buttons(flow, m).map((button) => [button.label, button.variant])).toEqual([
      ['Cancel', 'ghost'],
      ['Let it go', 'danger'],
    ]);
    await flow.letGo();
    expect(fake.calls).toContain('let go r/a op-1');
    expect(flow.step).toEqual({ name: 'confirm', drafts: 0 });
  });

  it('fails with the explained error and returns to idle on Close', async () => {
    const fake = host({ checks: [], closeLive: async () => Promise.reject(new Error('The live editor did not stop.')) });
    const flow = new RetireFlow(fake, 'd', 'leave', false, { role: null, live: false });
    await flow.begin();
    expect(flow.step).toEqual({ name: 'failed', message: 'The live editor did not stop.' });
    flow.cancel();
    expect(flow.shown.name).toBe('idle');
  });

  it.each([
    ['leave without a copy', 'leave', false, 'Remove from library', 'danger', 'Leaving…', m.removed],
    ['leave with the copy', 'leave', true, 'Leave deck', 'primary', 'Leaving…', m.left],
    ['stop', 'stop', true, 'Stop sharing', 'danger', 'Stopping…', m.stopped],
  ] as const)('%s: final button and result', async (_name, action, keep, label, variant, ending, result) => {
    let answer!: (value: unknown) => void;
    const fake = host({ checks: [{ changes: 0, drafts: 0, documents: [] }] });
    fake.backend.leaveDeck = fake.backend.stopSharing = () => new Promise((done) => (answer = done));
    const flow = new RetireFlow(fake, 'd', action, keep, { role: null, live: false });
    await flow.begin();
    expect(flow_buttons(flow, m)[1]).toMatchObject({ label, variant, disabled: false });
    const ended = flow.end();
    expect(flow_buttons(flow, m)[1]).toMatchObject({ label: ending, disabled: true });
    answer({ state: 'complete', retention: 'r', kept: [] });
    await ended;
    expect(flow_text(flow, m)).toBe(result);
  });
});

describe('changes that hold no text', () => {
  const labels = en.editing.editor;
  const language = (tag: string) => (tag === 'ko' ? 'Korean' : tag);
  it.each([
    [{ type: 'purge' }, 'A removed row cleared for good'],
    [{ type: 'reset' }, 'The card started again from scratch'],
    [{ type: 'command', command: { type: 'remove_row' } }, 'A row removed'],
    [{ type: 'command', command: { type: 'restore_row' } }, 'A removed row restored'],
    [{ type: 'command', command: { type: 'move_row' } }, 'A row moved'],
    [{ type: 'command', command: { type: 'ensure_field', field: 'meaning', language: 'ko' } }, 'A field added: Translation · Korean'],
    [{ type: 'command', command: { type: 'write_language', field: 'colour' } }, 'A field added: colour'],
    [{ type: 'command', command: { type: 'set_choice', field: 'register', value: 'formal' } }, 'Speech level set to “formal”'],
  ])('%j reads %s', (intent, text) => {
    expect(describe_command({ operation: 'op', intent }, m, labels, language)).toBe(text);
  });

  it('copies each description with its intent, separated by an empty line', () => {
    const other: HeldCommand = { operation: 'op-2', intent: { type: 'purge' } };
    const text = commands_text([ROW_ADDED, other], (held) => describe_command(held, m, labels, (tag) => tag));
    expect(text).toBe(
      `A row added\n${JSON.stringify(ROW_ADDED.intent)}\n\nA removed row cleared for good\n${JSON.stringify(other.intent)}`,
    );
  });
});

describe('retirement reports', () => {
  const result = (retention: string, kept: string[] = []): RetirementResult => ({ state: 'complete', retention, kept });

  it('holds results for a registered deck and shows them once it is unregistered', () => {
    const shown: string[] = [];
    const reports = new RetirementReports((deck, got) => shown.push(`${deck} ${got.retention}`));
    reports.reporting('d', true);
    reports.arrived('d', result('a'));
    reports.arrived('e', result('b'));
    expect(shown).toEqual(['e b']);
    reports.reporting('d', false);
    expect(shown).toEqual(['e b', 'd a']);
  });

  it('delivers a held result to its waiting callback, now or later, and shows the others', () => {
    const shown: string[] = [];
    const reports = new RetirementReports((_deck, got) => shown.push(got.retention));
    reports.reporting('d', true);
    reports.arrived('d', result('early'));
    reports.arrived('d', result('other'));
    const got: string[] = [];
    reports.waitFor('d', 'early', (final) => got.push(final.retention));
    expect(got).toEqual(['early']);
    expect(shown).toEqual(['other']);
    const withdraw = reports.waitFor('d', 'late', (final) => got.push(final.retention));
    withdraw();
    reports.arrived('d', result('late'));
    expect(got).toEqual(['early']);
    expect(shown).toEqual(['other', 'late']);
  });

  it('ignores the event of a result a dialog has shown already', () => {
    const shown: string[] = [];
    const reports = new RetirementReports((_deck, got) => shown.push(got.retention));
    reports.reportedResult('d', 'a');
    reports.arrived('d', result('a'));
    reports.arrived('d', result('a'));
    expect(shown).toEqual(['a']);
  });

  it('shows the results of the deck’s other requests once the dialog reported its own', () => {
    const shown: string[] = [];
    const reports = new RetirementReports((_deck, got) => shown.push(got.retention));
    reports.reporting('d', true);
    reports.arrived('d', result('earlier'));
    reports.arrived('d', result('own'));
    reports.reportedResult('d', 'own');
    expect(shown).toEqual(['earlier']);
  });

  it('names a deck without a confirmed copy by its file in the notification', async () => {
    const bridge = native({ decks: [], unavailable: [{ id: 'gone', file: 'Shared/Kanji N5.json' }] }).on('sharing_request', () => []);
    const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
    const stop = app.start();
    await settle(12);
    bridge.deliver('sharing-retained', { deck: 'gone', retention: 'x', result: { state: 'complete', retention: 'x', kept: [] } });
    bridge.deliver('sharing-retained', { deck: 'gone', retention: 'y', result: { state: 'complete', kept: 'nope' } });
    expect(app.toasts.map((toast) => toast.message)).toEqual(['“Kanji N5” is no longer shared on this PC.']);
    stop();
  });
});

describe('read answers', () => {
  it('refuses an unsent-changes failure without counts as a plain failure', async () => {
    const fake = host({ checks: [{ changes: 0, drafts: 0, documents: [] }] });
    fake.backend.leaveDeck = async () => {
      throw new BackendError('Nope.', 'unsent-changes', [], { changes: '3' });
    };
    fake.backend.sharing = async () => ({ state: 'shared', leaving: null });
    const flow = new RetireFlow(fake, 'd', 'leave', true, { role: 'edit', live: false });
    await flow.begin();
    await flow.end();
    expect(flow.step).toEqual({ name: 'failed', message: 'Nope.' });
  });
});
