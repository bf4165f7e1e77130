// The shared deck's details and card order dialogs, mounted over a fake native side, and the
// rules behind their status lines and card list.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController, type Overlay } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { messages } from '../src/lib/i18n/catalog';
import ArrangeDialog from '../src/review/ArrangeDialog.svelte';
import { arrange_entries, find_entries, page_count } from '../src/review/arrange_list';
import DetailsDialog from '../src/review/DetailsDialog.svelte';
import { arrange_line, details_line, type ArrangeLineState, type DetailsLineState } from '../src/review/edit_texts';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

type Answer = (input: Record<string, unknown>) => unknown;
const identity = { remote: 'r-1', context: 'ctx-1' };
const reject = (code: string, data: unknown = null) => Promise.reject({ code, message: code, data });
const t = messages('en').review;

function card(id: string, text: string, meaning: string) {
  return {
    card: { id, kind: 'word', text, meaning: { en: meaning } },
    revision: `rev-${id}`,
    direction: 'forward',
    progress: { stage: 'new', due_at: null },
  };
}

const DECK = {
  summary: { id: 'd', title: 'Spanish', file: 'Spanish.json', cards: 3, due: 0, fresh: 3, reverse: false, language: 'es', languages: ['en'] },
  cards: [card('uno', 'uno', 'one'), card('dos', 'dos', 'two'), card('tres', 'tres', 'three')],
};

function open(component: typeof DetailsDialog | typeof ArrangeDialog, name: 'details' | 'order', answers: Record<string, Answer>) {
  const bridge = new FakeBridge()
    .on('sharing_request', (args) => {
      const answer = answers[args.action as string];
      if (!answer) throw { code: 'internal', message: `unexpected ${String(args.action)}` };
      return answer((args.input ?? {}) as Record<string, unknown>);
    })
    .on('deck', () => DECK);
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { decks: [{ id: 'd', title: 'Spanish', language: 'es' }] } as never;
  const overlay: Overlay = { name, deck: 'd' };
  app.overlay = overlay;
  const { target } = mount_component(component, { props: { deck: 'd' }, context: app_context(app) });
  flushSync();
  const inputs = (action: string) =>
    bridge.calls.filter((call) => call.args.action === action).map((call) => call.args.input as Record<string, unknown>);
  const buttons = () => [...target.querySelectorAll('footer button')].map((button) => button.textContent?.replace(/\s+/g, ' ').trim());
  const line = (selector: string) => target.querySelector(selector)?.textContent?.trim() ?? '';
  const click = (selector: string) => {
    (target.querySelector(selector) as HTMLButtonElement).click();
    flushSync();
  };
  const footer = (label: string) => {
    const button = [...target.querySelectorAll('footer button')].find((b) => b.textContent?.includes(label));
    (button as HTMLButtonElement).click();
    flushSync();
  };
  return { app, target, inputs, buttons, line, click, footer };
}

function type(target: HTMLElement, selector: string, value: string) {
  const field = target.querySelector(selector) as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

describe('the details dialog', () => {
  const details = { revision: 4, title: 'Spanish', description: null, ...identity };

  it('shows their version after an answer with another title, without a second save, and saves mine on their revision', async () => {
    let saves = 0;
    const { target, inputs, line, buttons } = open(DetailsDialog, 'details', {
      'metadata-read': () => details,
      'metadata-save': (input) =>
        ++saves === 1
          ? { revision: 5, title: 'Spanish verbs', description: 'Theirs <b>bold</b>', refreshing: false, ...identity }
          : { revision: 6, title: input.title, description: input.description, refreshing: false, ...identity },
    });
    await settle();
    type(target, '[data-details-title]', 'Spanish A1');
    type(target, '[data-details-description]', '   ');
    (target.querySelector('[data-details-save]') as HTMLButtonElement).click();
    await settle();
    expect(inputs('metadata-save')).toHaveLength(1);
    expect(inputs('metadata-save')[0]).toMatchObject({ base_revision: 4, title: 'Spanish A1', description: null, ...identity });
    expect(line('[data-details-line]')).toBe(
      'Someone changed the details while you were editing. Nothing was overwritten. Theirs now:',
    );
    expect(line('[data-details-theirs] strong')).toBe('Spanish verbs');
    expect(line('[data-details-theirs] p')).toBe('Theirs <b>bold</b>');
    expect(target.querySelector('[data-details-theirs] b')).toBeNull();
    expect(buttons()).toEqual(['Cancel', 'Save Ctrl ↵']);

    const mine = [...target.querySelectorAll('[data-details-theirs] button')].find((b) => b.textContent?.includes('Save mine'));
    (mine as HTMLButtonElement).click();
    await settle();
    const second = inputs('metadata-save')[1];
    expect(second).toMatchObject({ base_revision: 5, title: 'Spanish A1', description: null });
    expect(second.operation_id).not.toBe(inputs('metadata-save')[0].operation_id);
    expect(line('[data-details-line]')).toBe('Saved. Everyone with access sees the new details.');
    expect(buttons()).toEqual(['Close']);
  });

  it('sends a save whose answer was lost again with the same id, and asks before closing', async () => {
    let saves = 0;
    const { app, target, inputs, line, buttons, footer } = open(DetailsDialog, 'details', {
      'metadata-read': () => details,
      'metadata-save': () => (++saves === 1 ? reject('offline') : reject('rate-limited')),
    });
    await settle();
    type(target, '[data-details-title]', 'Spanish A1');
    (target.querySelector('[data-details-save]') as HTMLButtonElement).click();
    await settle();
    expect(line('[data-details-line]')).toBe(t.details.unknown);
    expect(buttons()).toEqual(['Cancel', 'Try again Ctrl ↵']);
    (target.querySelector('[data-details-save]') as HTMLButtonElement).click();
    await settle();
    const [first, again] = inputs('metadata-save');
    expect(again).toEqual(first);
    expect(line('[data-details-line]')).toBe(`${t.details.unconfirmed} ${t.details.wait}`);
    footer('Cancel');
    expect(line('[data-details-asking]')).toBe(t.details.closeUnconfirmed);
    expect(buttons()).toEqual(['Keep editing', 'Close']);
    footer('Close');
    expect(app.overlay).toBeNull();
  });

  it('closes at once when nothing changed', async () => {
    const { app, footer } = open(DetailsDialog, 'details', { 'metadata-read': () => details });
    await settle();
    footer('Cancel');
    expect(app.overlay).toBeNull();
  });

  it('closes when the account that opened it signs out', async () => {
    const bridge = new FakeBridge().on('sharing_request', () => details);
    const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
    app.account = { state: 'signed_in', account: { id: 'u1' } };
    app.overlay = { name: 'details', deck: 'd' };
    const { target } = mount_component(DetailsDialog, { props: { deck: 'd' }, context: app_context(app) });
    await settle();
    expect(app.overlay).not.toBeNull();
    app.account = { state: 'signed_out' };
    flushSync();
    expect(app.overlay).toBeNull();
  });

  it('offers to read again after a failed read', async () => {
    let reads = 0;
    const { line, buttons, footer } = open(DetailsDialog, 'details', {
      'metadata-read': () => (++reads === 1 ? reject('io') : details),
    });
    await settle();
    expect(line('[data-details-line]')).toBe(t.details.readFailed);
    expect(buttons()).toEqual(['Cancel', 'Try again']);
    footer('Try again');
    await settle();
    expect(line('[data-details-line]')).toBe('');
    expect(buttons()).toEqual(['Cancel', 'Save Ctrl ↵']);
  });
});

describe('the arrange dialog', () => {
  const order = { revision: 7, cards: ['uno', 'dos', 'tres'], ...identity };

  it('repeats a move answered with its base revision exactly, and moves on a higher one', async () => {
    let moves = 0;
    const { target, inputs, line, buttons, click } = open(ArrangeDialog, 'order', {
      'order-read': () => order,
      'order-save': () =>
        ++moves === 1 ? { ...order } : { revision: 8, cards: ['dos', 'tres', 'uno'], refreshing: false, ...identity },
    });
    await settle();
    click('[data-arrange-entry="uno"]');
    // The card after the chosen one is preselected: moving before it changes nothing.
    expect(line('[data-arrange-line]')).toBe(t.arrange.same);
    click('[data-arrange-entry=""]');
    expect(line('[data-arrange-line]')).toBe('');
    click('[data-arrange-move]');
    await settle();
    expect(line('[data-arrange-line]')).toBe('The move wasn’t confirmed. Try again sends exactly the same move.');
    expect(buttons()).toEqual(['Close', 'Try again']);
    click('[data-arrange-move]');
    await settle();
    const [first, again] = inputs('order-save');
    expect(first).toMatchObject({ base_revision: 7, card_id: 'uno', before: null, ...identity });
    expect(again).toEqual(first);
    expect(line('[data-arrange-line]')).toBe(t.arrange.saved);
    expect(target.querySelector('[data-arrange]')?.getAttribute('data-arrange')).toBe('card');
  });

  it('reviews the latest order after a conflict', async () => {
    let reads = 0;
    const { target, line, buttons, click, footer } = open(ArrangeDialog, 'order', {
      'order-read': () => (++reads === 1 ? order : { revision: 9, cards: ['tres', 'uno', 'dos'], ...identity }),
      'order-save': () => reject('server', { server_code: 'ORDER_CONFLICT' }),
    });
    await settle();
    click('[data-arrange-entry="tres"]');
    click('[data-arrange-entry="uno"]');
    click('[data-arrange-move]');
    await settle();
    expect(line('[data-arrange-line]')).toBe(t.arrange.conflict);
    expect(buttons()).toEqual(['Close', 'Review latest order']);
    footer('Review latest order');
    const positions = [...target.querySelectorAll('[data-arrange-entry] .front')].map((node) => node.textContent);
    expect(positions).toEqual(['tres', 'uno', 'dos']);
  });
});

describe('details message line', () => {
  const base: DetailsLineState = {
    loading: false,
    saving: false,
    base: {},
    problem: null,
    latest: null,
    unconfirmed: null,
    retrying: false,
    saved: false,
    refreshing: false,
    titleProblem: null,
    descriptionProblem: null,
  };
  const d = t.details;
  const cases: [string, Partial<DetailsLineState>, string | null][] = [
    ['loading', { loading: true, base: null }, d.loading],
    ['read refused', { base: null, problem: 'denied' }, d.denied],
    ['read failed', { base: null, problem: 'wait' }, d.readFailed],
    ['signed out before reading', { base: null, problem: 'signed-out' }, d.signedOut],
    ['saving', { saving: true, problem: 'wait' }, null],
    ['conflict, theirs unread', { problem: 'conflict' }, d.conflictUnread],
    ['lost answer, same form', { problem: 'unknown', unconfirmed: {}, retrying: true }, d.unknown],
    ['lost answer, form changed', { problem: 'unknown', unconfirmed: {} }, d.unknownChanged],
    ['refused while a save is unconfirmed', { problem: 'invalid', unconfirmed: {} }, `${d.unconfirmed} ${d.invalid}`],
    ['saved, catching up', { saved: true, refreshing: true }, d.refreshing],
    ['empty name', { titleProblem: 'empty' }, d.nameEmpty],
    ['long description', { descriptionProblem: 'long' }, d.tooLong],
    ['nothing to say', {}, null],
  ];
  it.each(cases)('%s', (_name, over, text) => {
    expect(details_line({ ...base, ...over }, d)?.text ?? null).toBe(text);
  });
});

describe('arrange status line', () => {
  const base: ArrangeLineState = {
    asking: false,
    busy: false,
    base: { cards: ['a', 'b', 'c'] },
    problem: null,
    pending: null,
    saved: false,
    changedAgain: false,
    refreshing: false,
    card: null,
    expected: null,
    changed: false,
  };
  const a = t.arrange;
  const cases: [string, Partial<ArrangeLineState>, string | null][] = [
    ['asking with a pending move', { asking: true, pending: {} }, a.closePending],
    ['asking with a selection', { asking: true, card: 'a', expected: ['b', 'a', 'c'], changed: true }, a.discardQuestion],
    ['reading', { busy: true, base: null }, a.loading],
    ['moving', { busy: true, pending: {} }, a.moving],
    ['reading after a conflict', { busy: true, problem: 'conflict' }, a.loading],
    ['unknown without a pending move', { problem: 'unknown' }, a.failed],
    ['changed again', { saved: true, changedAgain: true, refreshing: true }, a.changedAgain],
    ['a removed card', { card: 'a', expected: null }, a.missing],
    ['moving before its follower', { card: 'a', expected: ['a', 'b', 'c'] }, a.same],
    ['one card', { base: { cards: ['a'] } }, a.small],
  ];
  it.each(cases)('%s', (_name, over, text) => {
    expect(arrange_line({ ...base, ...over }, a)?.text ?? null).toBe(text);
  });
});

describe('arrange list', () => {
  const cards: { id: string; text: string; meaning: Record<string, string> }[] = [
    { id: 'gato', text: 'Gato', meaning: { de: 'Katze', en: 'Cat' } },
    { id: 'perro', text: 'perro', meaning: { de: 'Hund' } },
  ];
  it('lists the shared order with the meaning in the interface language, else the first', () => {
    expect(arrange_entries(['perro', 'gato', 'nuevo'], cards, 'en')).toEqual([
      { position: 1, id: 'perro', front: 'perro', meaning: { text: 'Hund', lang: 'de' } },
      { position: 2, id: 'gato', front: 'Gato', meaning: { text: 'Cat', lang: 'en' } },
      { position: 3, id: 'nuevo', front: null, meaning: null },
    ]);
  });
  it.each([
    ['GATO', ['gato']],
    ['hund', ['perro']],
    ['nue', ['nuevo']],
    ['  ', ['perro', 'gato', 'nuevo']],
    ['zz', []],
  ])('finds %j', (query, ids) => {
    const entries = arrange_entries(['perro', 'gato', 'nuevo'], cards, 'en');
    expect(find_entries(entries, query, 'en').map((entry) => entry.id)).toEqual(ids);
  });
  it.each([
    [0, 1],
    [6, 1],
    [7, 2],
  ])('%d entries take %d pages', (count, pages) => {
    expect(page_count(count)).toBe(pages);
  });
});
