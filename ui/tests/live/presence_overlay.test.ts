// The presence display: when name labels show, which others an overlay draws, the overlay's place
// beside its control, and the list of people editing.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import { app_context } from '../../src/components/context';
import { NativeBackend } from '../../src/lib/backend';
import { AppController } from '../../src/lib/controller.svelte';
import { WindowFrame } from '../../src/lib/frame.svelte';
import LivePeople from '../../src/live/LivePeople.svelte';
import { avatar_colour } from '../../src/profile/avatar';
import PresenceOverlay from '../../src/live/PresenceOverlay.svelte';
import { decodeCaret, encodeCaret, type Caret } from '../../src/live/presence';
import { LabelRule, PresencePainter, othersIn, type PresenceSource } from '../../src/live/presence_overlay';
import type { Participant } from '../../src/live/transport';
import { FakeBridge } from '../fake_bridge';
import { mount_component, settle, unmount_component } from '../mounting';
import { LEAF_A, LEAF_B } from './live_kit';

/** A card whose others the test sets, recording where the learner's caret is told to be. */
class Others implements PresenceSource {
  readonly doc = new Y.Doc();
  readonly told: (Caret | null | 'typed')[] = [];
  here(selection: Caret | null): void {
    this.told.push(selection);
  }
  typed(): void {
    this.told.push('typed');
  }
  private list: Participant[] = [];
  private readonly listeners = new Set<(others: Participant[]) => void>();
  subscribeOthers(listener: (others: Participant[]) => void): () => void {
    this.listeners.add(listener);
    listener(this.list);
    return () => this.listeners.delete(listener);
  }
  set(list: Participant[]): void {
    this.list = list;
    for (const listener of this.listeners) listener(list);
  }
  get others(): Participant[] {
    return this.list;
  }
  get listening(): number {
    return this.listeners.size;
  }
}

function person(connection: string, selection: Participant['selection'], extra: Partial<Participant> = {}): Participant {
  return { connection, member: `m-${connection}`, name: `Name ${connection}`, mine: false, selection, ...extra };
}

function at(text: Y.Text, leaf: string, anchor: number, head = anchor, typing = false): Participant['selection'] {
  return { leaf, anchor: encodeCaret(text, anchor), head: encodeCaret(text, head), typing };
}

describe('name labels', () => {
  const doc = new Y.Doc();
  const text = doc.getText(LEAF_A);
  text.insert(0, 'hello world');
  const still = at(text, LEAF_A, 1);
  const moved = at(text, LEAF_A, 5);
  const typing = at(text, LEAF_A, 5, 5, true);

  // Each case: the selections seen at given times, then whether the label shows at probe times.
  it.each([
    ['a newcomer shows for 1.5 s', [[0, still]], [[0, true], [1499, true], [1500, false]]],
    [
      'a caret moving after 2 s still shows for 1.5 s',
      [[0, still], [2000, moved]],
      [[1600, false], [2000, true], [3499, true], [3500, false]],
    ],
    ['a caret moving sooner shows nothing new', [[0, still], [1900, moved]], [[1400, true], [1900, false], [3000, false]]],
    [
      'a caret that keeps moving keeps its first label only',
      [[0, still], [3000, moved], [4000, still], [5000, moved]],
      [[3000, true], [4499, true], [4500, false], [5100, false]],
    ],
    ['typing keeps the label', [[0, still], [1000, typing]], [[1000, true], [9000, true]]],
    ['a caret that left and comes back after 2 s shows again', [[0, still], [500, null], [2600, still]], [[2000, false], [2600, true]]],
    ['nobody without a selection', [[0, null]], [[0, false]]],
  ] as [string, [number, Participant['selection']][], [number, boolean][]][])('%s', (_name, seen, probes) => {
    for (const [probe, shows] of probes) {
      const rule = new LabelRule();
      const past = seen.filter(([time]) => time <= probe);
      for (const [time, selection] of past) rule.observe([person('c1', selection)], time);
      expect(rule.shows(person('c1', past.at(-1)![1]), probe), `at ${probe}`).toBe(shows);
    }
  });

  it('tells when the next label ends and forgets those who left', () => {
    const rule = new LabelRule();
    rule.observe([person('c1', still), person('c2', typing)], 0);
    rule.observe([person('c1', still), person('c2', typing), person('c3', moved)], 700);
    const everyone = [person('c1', still), person('c2', typing), person('c3', moved)];
    expect(rule.nextExpiry(everyone, 800)).toBe(1500);
    expect(rule.nextExpiry(everyone, 1600)).toBe(2200);
    expect(rule.nextExpiry(everyone, 2200)).toBeNull();
    rule.observe([], 2300);
    rule.observe([person('c1', still)], 2400);
    expect(rule.shows(person('c1', still), 2400)).toBe(true);
  });
});

describe('the others in a text', () => {
  it('takes only the selections that lie in the given text', () => {
    const doc = new Y.Doc();
    const a = doc.getText(LEAF_A);
    const b = doc.getText(LEAF_B);
    a.insert(0, 'abcdef');
    b.insert(0, 'xyz');
    const scratch = new Y.Doc().getText('scratch');
    scratch.insert(0, 'abcdef');
    const others = [
      person('here', at(a, LEAF_A, 4, 1)),
      person('there', at(b, LEAF_B, 2)),
      person('away', null),
      person('lost', { leaf: LEAF_A, anchor: encodeCaret(b, 1), head: encodeCaret(b, 1), typing: false }),
      person('caret', at(a, LEAF_A, 6, 6, true)),
    ];
    expect(othersIn(a, others).map((c) => [c.participant.connection, c.start, c.end, c.forward, c.typing])).toEqual([
      ['here', 1, 4, false, false],
      ['caret', 6, 6, true, true],
    ]);
    expect(othersIn(b, others).map((c) => c.participant.connection)).toEqual(['there']);
    expect(othersIn(scratch, others)).toEqual([]);
    expect(othersIn(new Y.Text('loose'), others)).toEqual([]);
  });
});

describe('the overlay', () => {
  let frames: (() => void)[] = [];
  let clock = 0;
  const frame = (run: () => void) => frames.push(run);
  const runFrames = () => {
    const due = frames;
    frames = [];
    for (const run of due) run();
  };

  beforeEach(() => {
    // jsdom lays nothing out and has no rectangles of ranges: every box is empty.
    if (typeof Range.prototype.getClientRects !== 'function') Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
    vi.useFakeTimers();
    frames = [];
    clock = 0;
  });
  afterEach(() => vi.useRealTimers());

  function painted() {
    const doc = new Y.Doc();
    const text = doc.getText(LEAF_A);
    text.insert(0, 'the quick brown fox');
    const field = document.body.appendChild(document.createElement('textarea'));
    field.value = text.toString();
    const root = document.body.appendChild(document.createElement('div'));
    const painter = new PresencePainter(field, root, { now: () => clock, frame, cancelFrame: () => {} });
    const card = new Others();
    painter.follow(card);
    painter.show(text);
    return { doc, text, root, painter, card };
  }
  const labels = (root: HTMLElement) =>
    [...root.querySelectorAll<HTMLElement>('[data-presence-label]')].filter((l) => l.style.display !== 'none').map((l) => l.textContent);

  it('draws the others of its text once a frame, names as text, and nothing while composing', () => {
    const { text, root, painter, card } = painted();
    card.set([
      person('c1', at(text, LEAF_A, 4, 9), { name: '<b>Mina</b>' }),
      person('c2', at(text, LEAF_B, 1)),
      person('c3', at(text, LEAF_A, 2)),
    ]);
    card.set([...card.others]);
    expect(frames).toHaveLength(1);
    runFrames();
    expect([...root.querySelectorAll('[data-presence]')].map((g) => (g as HTMLElement).dataset.presence)).toEqual(['c1', 'c3']);
    expect(root.querySelector('b')).toBeNull();
    expect(root.querySelector('[data-presence-label="c1"]')!.textContent).toBe('<b>Mina</b>');
    expect(root.querySelector<HTMLElement>('[data-presence-label]')!.style.borderRadius).toBe('6px 6px 6px 0');

    painter.compose(true);
    runFrames();
    expect(root.querySelectorAll('[data-presence]')).toHaveLength(0);
    painter.compose(false);
    runFrames();
    expect(root.querySelectorAll('[data-presence]')).toHaveLength(2);

    card.set([person('c3', at(text, LEAF_A, 2))]);
    runFrames();
    expect(root.querySelectorAll('[data-presence]')).toHaveLength(1);
    expect(root.querySelectorAll('[data-presence-label]')).toHaveLength(1);
    painter.destroy();
    expect(root.childElementCount).toBe(0);
    expect(card.listening).toBe(0);
  });

  it('redraws on document updates, and after a label ends', () => {
    const { text, root, card } = painted();
    card.set([person('c1', at(text, LEAF_A, 3))]);
    runFrames();
    text.insert(0, 'x');
    expect(frames).toHaveLength(1);
    runFrames();
    // The caret's width and colour: the member colour, 2 px.
    const caret = root.querySelector<HTMLElement>('[data-presence-caret]')!;
    expect(caret.style.width).toBe('2px');
    expect(frames).toHaveLength(0);
    clock = 1500;
    vi.advanceTimersByTime(1515);
    expect(frames).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(frames).toHaveLength(1);
    runFrames();
    expect(labels(root)).toEqual([]);
  });
});

describe('the overlay component', () => {
  it('sits right after its control and lifts a static parent while it is there', () => {
    // jsdom computes only what style sheets say.
    document.head.appendChild(document.createElement('style')).textContent = 'div { position: static }';
    const parent = document.body.appendChild(document.createElement('div'));
    const field = parent.appendChild(document.createElement('input'));
    parent.appendChild(document.createElement('span'));
    const text = new Y.Doc().getText(LEAF_A);
    const { instance } = mount_component(PresenceOverlay, { target: parent, props: { card: new Others(), text, control: field } });
    flushSync();
    const overlay = field.nextElementSibling as HTMLElement;
    expect(overlay.classList.contains('presence-overlay')).toBe(true);
    expect(overlay.getAttribute('aria-hidden')).toBe('true');
    expect(overlay.style.pointerEvents).toBe('none');
    expect(parent.style.position).toBe('relative');
    unmount_component(instance);
    expect(parent.style.position).toBe('');
  });

  it('tells the card where the learner’s caret is in its control while the control has the focus', () => {
    const card = new Others();
    const text = card.doc.getText(LEAF_A);
    text.insert(0, 'hablar');
    const field = document.body.appendChild(document.createElement('textarea'));
    field.value = 'hablar';
    const { instance } = mount_component(PresenceOverlay, { target: document.body, props: { card, text, control: field } });
    flushSync();
    field.focus();
    field.setSelectionRange(2, 4);
    field.dispatchEvent(new Event('input'));
    field.blur();
    const told = card.told.map((entry) =>
      entry === null || entry === 'typed'
        ? entry
        : { leaf: entry.leaf, anchor: decodeCaret(card.doc, text, entry.anchor), head: decodeCaret(card.doc, text, entry.head) },
    );
    expect(told.at(0)).toMatchObject({ leaf: LEAF_A });
    expect(told.slice(-3)).toEqual([{ leaf: LEAF_A, anchor: 2, head: 4 }, 'typed', null]);
    // Once the overlay is gone, the control tells nothing more.
    unmount_component(instance);
    const before = card.told.length;
    field.focus();
    expect(card.told).toHaveLength(before);
    field.remove();
  });
});

describe('the people list', () => {
  const members = [
    { id: 'u1', presence_key: 'p1', photo: 3 },
    { id: 'u2', presence_key: 'p2', photo: null },
    { id: 'p4', photo: 7 },
  ];

  function list(others: Participant[]) {
    const bridge = new FakeBridge().on('profile_request', () => new Promise(() => {}));
    const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
    app.photos.follow('me', 1);
    const card = new Others();
    card.set(others);
    const { target } = mount_component(LivePeople, {
      props: { card, members, you: 'You, on another device', label: 'Also editing' },
      context: app_context(app),
    });
    flushSync();
    return { target, card, bridge };
  }
  const seen = (target: HTMLElement) =>
    [...target.querySelectorAll<HTMLElement>('[data-live-person]')].map((li) => ({
      member: li.dataset.livePerson,
      title: li.title,
      hidden: li.querySelector('.visually-hidden')!.textContent,
      ring: (li.querySelector('.avatar') as HTMLElement).style.getPropertyValue('--ring'),
    }));

  it.each([
    ['nobody else', [], []],
    [
      'one entry per member, at their first connection',
      [
        person('a', null, { member: 'p2', name: 'Mina' }),
        person('b', null, { member: 'p3', name: 'Bo' }),
        person('c', null, { member: 'p2', name: 'Mina' }),
      ],
      ['p2 Mina', 'p3 Bo'],
    ],
    [
      "the learner's own other device by the given word",
      [person('a', null, { member: 'p1', name: 'Ana', mine: true }), person('b', null, { member: 'p3', name: 'Bo' })],
      ['p1 You, on another device', 'p3 Bo'],
    ],
  ] as [string, Participant[], string[]][])('%s', (_name, others, expected) => {
    const { target } = list(others);
    expect(seen(target).map((p) => `${p.member} ${p.title}`)).toEqual(expected);
    expect(seen(target).every((p) => p.hidden === p.title)).toBe(true);
    const ul = target.querySelector('ul');
    if (expected.length === 0) expect(target.textContent?.trim()).toBe('');
    else expect(ul!.getAttribute('aria-label')).toBe('Also editing');
  });

  it('borders each avatar in the member colour and asks for a photo only when the member has one', async () => {
    const { target, card, bridge } = list([
      person('a', null, { member: 'p1', name: 'Ana Lee' }),
      person('b', null, { member: 'p2', name: 'Mina' }),
      person('c', null, { member: 'p4', name: '<i>Jo</i>' }),
      person('d', null, { member: 'p9', name: 'Stranger' }),
    ]);
    await settle();
    const drawn = seen(target);
    expect(drawn[0].ring).toBe('rgb(214 160 255)');
    expect(drawn.map((p) => p.ring)).toEqual(['p1', 'p2', 'p4', 'p9'].map((key) => `rgb(${avatar_colour(key)})`));
    expect(target.querySelector('i')).toBeNull();
    const reads = bridge.calls
      .map((call) => (call.args as { request: { kind: string; user?: string; revision?: number } }).request)
      .filter((request) => request.kind === 'read')
      .map((request) => `${request.user}@${request.revision}`);
    expect(reads.sort()).toEqual(['p1@3', 'p4@7']);
    card.set([]);
    flushSync();
    expect(target.querySelector('ul')).toBeNull();
  });
});
