// A page that shows the language controls on their own, for the layout tests and the picker
// benchmark in Chromium. It mounts one control at a time through `window.kit`.
import { flushSync, mount, unmount } from 'svelte';
import { app_context } from '../../src/components/context';
import AnswerLanguageSwitch from '../../src/controls/AnswerLanguageSwitch.svelte';
import LanguagePicker from '../../src/controls/LanguagePicker.svelte';
import Suggestions from '../../src/pages/Suggestions.svelte';
import { picker_groups } from '../../src/controls/picker';
import { validate_deck } from '../../src/sharing/deck_check';
import { NativeBackend } from '../../src/lib/backend';
import { AppController } from '../../src/lib/controller.svelte';
import { WindowFrame } from '../../src/lib/frame.svelte';
import type { Bridge } from '../../src/native/bridge';
import PhotoOverlay from '../../src/profile/PhotoOverlay.svelte';
import ReviewDialog from '../../src/review/ReviewDialog.svelte';
import HistoryDialog from '../../src/sharing/HistoryDialog.svelte';
import { check_preview_card } from '../../src/sharing/shared_records';
import { prepare_picture } from '../../src/profile/picture';
import * as Y from 'yjs';
import PresenceOverlay from '../../src/live/PresenceOverlay.svelte';
import { encodeCaret } from '../../src/live/presence';
import { PresencePainter } from '../../src/live/presence_overlay';
import { bindText } from '../../src/live/binding';
import type { Participant } from '../../src/live/transport';

// The profile requests of the photo overlay, answered on the page: the learner "u1" starts at
// revision 1 without a photo, and each save or removal moves to the next revision. Every request
// is kept in `profileRequests`; photo reads are never answered.
const profileRequests: unknown[] = [];
let profileRevision = 1;
let profilePhoto: number | null = null;
function answer_profile(request: { kind: string }): Promise<unknown> {
  profileRequests.push(request);
  if (request.kind === 'read') return new Promise(() => {});
  if (request.kind === 'save' || request.kind === 'remove') {
    profileRevision += 1;
    profilePhoto = request.kind === 'save' ? profileRevision : null;
  }
  return Promise.resolve({ kind: 'state', state: { revision: profileRevision, photo: profilePhoto } });
}

// Sharing actions answered on the page for the file review benchmark: the first page of the
// comparison (its arrival time kept in `reviewAnsweredAt`) and an empty sharing view.
let reviewPage: unknown = null;
let reviewAnsweredAt = 0;
function answer_sharing(action: string): Promise<unknown> {
  if (action === 'review-file' && reviewPage !== null) {
    reviewAnsweredAt = performance.now();
    return Promise.resolve(reviewPage);
  }
  if (action === 'view') return Promise.resolve({ state: 'shared', review: null });
  if (action === 'review-close') return Promise.resolve(null);
  return Promise.reject({ code: 'not-found', message: `no ${action} here` });
}

// Editing-history actions answered on the page for the selection benchmark; the arrival time of
// the last answer is kept in `historyAnsweredAt`.
let historyAnswer: ((action: string, input: Record<string, unknown>) => unknown) | null = null;
let historyAnsweredAt = 0;

// Answers the page's commands may be given by the test (`kit.answer`); the others fail.
const answers = new Map<string, unknown>();
const bridge: Bridge = {
  kind: 'http',
  invoke: async (command, args) =>
    command === 'profile_request'
      ? answer_profile((args as { request: { kind: string } }).request)
      : command === 'sharing_request' && historyAnswer !== null
        ? Promise.resolve().then(() => {
            const { action, input } = args as { action: string; input: Record<string, unknown> };
            const answer = historyAnswer!(action, input ?? {});
            historyAnsweredAt = performance.now();
            return answer;
          })
      : command === 'sharing_request' && reviewPage !== null
        ? answer_sharing(String((args as { action?: unknown }).action))
        : answers.has(command)
          ? answers.get(command)
          : Promise.reject({ code: 'not-found', message: `no ${command} here` }),
  emit: async () => {},
  listen: async () => () => {},
  windowOperation: async () => false,
  channel: () => Promise.reject({ code: 'not-found', message: 'no channels here' }),
};
const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge) });
const stage = document.getElementById('stage')!;
const violations: string[] = [];
document.addEventListener('securitypolicyviolation', (event) => violations.push(event.violatedDirective));
let current: Record<string, unknown> | null = null;

function reset(): void {
  if (current) unmount(current);
  current = null;
  stage.replaceChildren();
}

// The presence overlay's others: each at a place of one shared text.
const PRESENCE_LEAF = '0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f';
function presenceOf(
  text: Y.Text,
  other: { connection: string; name: string; anchor: number; head: number; typing?: boolean },
): Participant {
  return {
    connection: other.connection,
    member: `member-${other.connection}`,
    name: other.name,
    mine: false,
    selection: {
      leaf: PRESENCE_LEAF,
      anchor: encodeCaret(text, other.anchor),
      head: encodeCaret(text, other.head),
      typing: other.typing ?? false,
    },
  };
}

const kit = {
  /** The answer-language switch in a box of the given width. */
  switch(width: number, languages: string[], value: string, defaults: string[]): void {
    reset();
    app.defaults.setDevice({ answer_languages: defaults, learning_language: null, custom_languages: {} });
    const box = stage.appendChild(document.createElement('div'));
    box.style.width = `${width}px`;
    box.id = 'box';
    current = mount(AnswerLanguageSwitch, {
      target: box,
      props: { languages, value, onchange: (tag: string) => ((window as unknown as { picked: string }).picked = tag) },
      context: app_context(app),
    });
    flushSync();
  },

  /** The picker over every language, opened from an anchor at the given place. */
  picker(left: number, top: number, locale = 'en'): void {
    reset();
    const anchor = stage.appendChild(document.createElement('button'));
    anchor.textContent = 'Languages';
    anchor.id = 'anchor';
    Object.assign(anchor.style, { position: 'fixed', left: `${left}px`, top: `${top}px`, width: '120px', height: '30px' });
    current = mount(LanguagePicker, {
      target: stage,
      props: { anchor, locale, label: 'Answer languages', chosen: ['en'], onpick: () => {}, onclose: () => reset() },
    });
    flushSync();
  },

  /** Answers `command` with `value` from now on; without a value it fails again. */
  answer(command: string, value?: unknown): void {
    if (value === undefined) answers.delete(command);
    else answers.set(command, value);
  },

  /** The suggestions overlay of `deck`, as the deck menu opens it; what it chose to open next is
   * kept in `window.opened`. */
  suggestions(deck: string, edit: unknown = null): void {
    reset();
    app.overlay = { name: 'suggestions', deck, edit };
    current = mount(Suggestions, { target: stage, props: { deck, edit }, context: app_context(app) });
    flushSync();
    (window as unknown as { opened: () => unknown }).opened = () => JSON.parse(JSON.stringify(app.overlay));
  },

  /** The photo overlay of the signed-in learner "u1". */
  photo(): void {
    reset();
    app.account = { state: 'signed_in', account: { id: 'u1', email: 'ann@example.com', name: 'Ann Lee' } };
    app.photos.follow('u1', 1);
    app.overlay = { name: 'photo' };
    current = mount(PhotoOverlay, { target: stage, context: app_context(app) });
    flushSync();
  },

  /** The file review dialog over a comparison of `total` changes, all in its first page. Answers
   * the milliseconds from that page's arrival to its first rows drawn, and of each "Show more"
   * (at most `mores`). */
  async review(total: number, mores: number): Promise<{ first: number; rows: number; more: number[] }> {
    reset();
    const items = Array.from({ length: total }, (_, i) => ({
      id: `card-${i}`,
      change: i % 7 === 0 ? 'add' : 'edit',
      front: `Front of card ${i}`,
      status: 'eligible',
      reason: null,
      selected: true,
    }));
    reviewPage = {
      token: 'bench',
      items,
      next: null,
      editable: true,
      total,
      file: 'Bench.json',
      metadata_changed: false,
      format_changed: false,
      order_changed: false,
      direction_changed: false,
    };
    app.library = { decks: [{ id: 'bench', title: 'Bench', language: 'es' }] };
    app.overlay = { name: 'review', deck: 'bench', source: { source: 'mirror' } };
    current = mount(ReviewDialog, {
      target: stage,
      props: { deck: 'bench', source: { source: 'mirror' } },
      context: app_context(app),
    });
    flushSync();
    const rows = () => stage.querySelectorAll('[data-review-row]').length;
    while (rows() === 0) {
      await new Promise((done) => setTimeout(done, 0));
      flushSync();
    }
    const first = performance.now() - reviewAnsweredAt;
    const drawn = rows();
    const more: number[] = [];
    for (let i = 0; i < mores; i += 1) {
      const button = stage.querySelector('[data-review-more]') as HTMLButtonElement | null;
      if (!button) break;
      const start = performance.now();
      button.click();
      flushSync();
      more.push(performance.now() - start);
    }
    reset();
    reviewPage = null;
    return { first, rows: drawn, more };
  },

  /** The milliseconds of each card-preview check of a card whose JSON is 65,536 bytes. */
  previewCheck(runs: number): number[] {
    const tags = ['en', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'sv', 'da', 'fi', 'pl'];
    const note: Record<string, string> = Object.fromEntries(tags.map((tag, i) => [tag, '가'.repeat(i < 10 ? 2000 : 1500)]));
    const card = (fill: string) => ({ id: 'c1', kind: 'word', text: '사과', meaning: { en: 'apple' }, note: { ...note, cs: fill } });
    const base = new TextEncoder().encode(JSON.stringify(card(''))).length;
    const big = card('a'.repeat(65_536 - base));
    const times: number[] = [];
    for (let run = 0; run < runs; run += 1) {
      const start = performance.now();
      if (check_preview_card(big, 3, 'ko', {}) === null) throw new Error('the card was refused');
      times.push(performance.now() - start);
    }
    return times;
  },

  /** The editing history with `count` cards of one session chosen page by page (50 a page), then
   * "Review selected": the milliseconds from the last page of the re-read to the review on screen. */
  async historyReview(count: number): Promise<{ ms: number; rows: number }> {
    reset();
    const session = '00000000-0000-4000-8000-000000000001';
    const scope = { remote: 'bench', context: 'bench' };
    const ids = Array.from({ length: count }, (_, i) => `c${String(i).padStart(5, '0')}`);
    const now = { deleted: false, draft: false, revision: 2, generation: null, ready: true, preview: 'now' };
    const row = (id: string) => ({ id, existed: true, deleted: false, draft: false, preview: `Saved ${id}`, current: now });
    const page = (list: string[], after: unknown) => {
      const from = after === null ? 0 : list.findIndex((id) => id > String(after));
      const cards = list.slice(from, from + 50);
      const next = from + 50 < list.length ? cards.at(-1)! : null;
      return { ...scope, session, cards: cards.map(row), next };
    };
    historyAnswer = (action, input) => {
      if (action === 'history-read') {
        const stamp = { started: 1, updated: 2, expires_at: 8_000_000_000_000 };
        const limits = { retention_ms: 1, bytes: 1, cards: 1, sessions: 1, session_bytes: 1, session_cards: 1, session_ms: 1, idle_ms: 1 };
        return {
          ...scope,
          selection: true,
          sessions: [{ id: session, ...stamp, kind: 'edit', cards: count, others: false, redacted: false, changed_by: 'Ann' }],
          next: null,
          usage: { cards: count, bytes: 1, sessions: 1, trimmed_at: null },
          limits,
        };
      }
      if (action === 'history-cards') return page(ids, input.after);
      if (action === 'history-selection') return page((input.card_ids as string[] | null) ?? ids, input.after);
      throw { code: 'not-found', message: action };
    };
    app.library = { decks: [{ id: 'bench', title: 'Bench', language: 'ko' }] };
    app.overlay = { name: 'history', deck: 'bench' };
    current = mount(HistoryDialog, { target: stage, props: { deck: 'bench' }, context: app_context(app) });
    const settle = async (ready: () => boolean) => {
      for (let tries = 0; tries < 2000; tries += 1) {
        await new Promise((done) => setTimeout(done, 0));
        flushSync();
        if (ready()) return;
      }
      throw new Error(`the history dialog stopped at: ${stage.textContent}`);
    };
    const click = (selector: string) => (stage.querySelector(selector) as HTMLButtonElement).click();
    const footer = (label: string) =>
      [...stage.querySelectorAll('footer button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;
    await settle(() => stage.querySelector('[data-history-session]') !== null);
    click('[data-history-session]');
    await settle(() => stage.querySelector('[data-history-select]') !== null);
    click('[data-history-select]');
    await settle(() => stage.querySelector('[data-history-check]') !== null);
    for (let at = 0; at < count; at += 50) {
      const first = ids[at];
      await settle(() => stage.querySelector(`[data-history-check="${first}"]`) !== null && !footer('Next page').disabled === (at + 50 < count));
      click('[data-history-select-page]');
      flushSync();
      if (at + 50 < count) footer('Next page').click();
    }
    footer('Review selected').click();
    await settle(() => stage.querySelectorAll('[data-history-review] [data-history-row]').length > 0);
    const ms = performance.now() - historyAnsweredAt;
    const rows = stage.querySelectorAll('[data-history-review] [data-history-row]').length;
    reset();
    historyAnswer = null;
    return { ms, rows };
  },

  /** The profile requests sent so far. */
  profileRequests: () => JSON.parse(JSON.stringify(profileRequests)),

  /** Prepares a picture as the photo overlay does; answers what would be sent, or the reason it
   * was refused, and the milliseconds it took. */
  async prepare(file: Blob): Promise<
    { width: number; height: number; type: string; size: number; unchanged: boolean; ms: number } | { refused: string }
  > {
    const start = performance.now();
    try {
      const picture = await prepare_picture(file);
      const ms = performance.now() - start;
      const bytes = picture.bytes;
      const head = String.fromCharCode(...bytes.subarray(0, 12));
      const type = head.startsWith('RIFF') && head.slice(8) === 'WEBP' ? 'webp' : bytes[0] === 0xff ? 'jpeg' : 'png';
      const original = new Uint8Array(await file.arrayBuffer());
      const unchanged = original.length === bytes.length && original.every((byte, i) => byte === bytes[i]);
      picture.close();
      return { width: picture.width, height: picture.height, type, size: bytes.length, unchanged, ms };
    } catch (error) {
      return { refused: (error as { reason?: string }).reason ?? String(error) };
    }
  },

  /** A JPEG drawn on the page (red left half, blue right half, with a pattern), optionally with
   * an EXIF segment that gives its orientation. */
  async sampleJpeg(width: number, height: number, orientation: number | null = null): Promise<Blob> {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d')!;
    context.fillStyle = '#e33';
    context.fillRect(0, 0, width / 2, height);
    context.fillStyle = '#33e';
    context.fillRect(width / 2, 0, width / 2, height);
    for (let y = 0; y < height; y += 37) {
      context.fillStyle = `hsl(${(y * 7) % 360} 70% 60% / 0.5)`;
      context.fillRect(0, y, width, 11);
    }
    const blob = await new Promise<Blob>((done) => canvas.toBlob((made) => done(made!), 'image/jpeg', 0.92));
    if (orientation === null) return blob;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    // APP1 "Exif": a big-endian TIFF header and one IFD entry, Orientation (0x0112, SHORT).
    const tiff = [0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0];
    const segment = [0xff, 0xe1, 0, 8 + tiff.length, 0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
    return new Blob([bytes.subarray(0, 2), new Uint8Array(segment), bytes.subarray(2)], { type: 'image/jpeg' });
  },

  /** A PNG drawn on the page. */
  async samplePng(width: number, height: number): Promise<Blob> {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d')!.fillRect(0, 0, width / 2, height);
    return new Promise<Blob>((done) => canvas.toBlob((made) => done(made!), 'image/png'));
  },

  /** A picture's bytes in Base64, to hand to a file input. */
  async base64(blob: Blob): Promise<string> {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  },

  /** The size of a picture sent in Base64 as the page decodes it, its type, and the colour at
   * the middle of its top edge. */
  async decodeSent(image: string): Promise<{ type: string; width: number; height: number; top: number[] }> {
    const bytes = Uint8Array.from(atob(image), (c) => c.charCodeAt(0));
    const head = String.fromCharCode(...bytes.subarray(0, 12));
    const type = head.startsWith('RIFF') && head.slice(8) === 'WEBP' ? 'webp' : bytes[0] === 0xff ? 'jpeg' : 'other';
    const bitmap = await createImageBitmap(new Blob([bytes]));
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext('2d')!;
    context.drawImage(bitmap, 0, 0);
    const top = [...context.getImageData(Math.floor(bitmap.width / 2), 2, 1, 1).data.slice(0, 3)];
    return { type, width: bitmap.width, height: bitmap.height, top };
  },

  /** Types `text` into the open picker and answers the milliseconds until the list is drawn. */
  type(text: string): number {
    const field = document.querySelector<HTMLInputElement>('input.search')!;
    const start = performance.now();
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    return performance.now() - start;
  },

  /** The deck check, run under the interface's content security policy. */
  validate(value: unknown): boolean {
    return validate_deck(value);
  },

  /** A text control showing `value` with the given style, under a presence overlay of the others
   * at the given places (start and end; the caret at the end), each typing when asked. */
  presence(
    kind: 'input' | 'textarea',
    value: string,
    style: Record<string, string>,
    others: { connection: string; name: string; anchor: number; head: number; typing?: boolean }[],
    scroll: { top?: number; left?: number } = {},
  ): void {
    reset();
    const box = stage.appendChild(document.createElement('div'));
    box.id = 'box';
    box.style.margin = '40px';
    // The page's body face, as the interface's style sheet names it.
    box.style.setProperty('--font-body', 'sans-serif');
    const control = box.appendChild(document.createElement(kind));
    control.id = 'field';
    Object.assign(control.style, style);
    control.value = value;
    const text = new Y.Doc().getText(PRESENCE_LEAF);
    text.insert(0, value);
    const list = others.map((other) => presenceOf(text, other));
    current = mount(PresenceOverlay, {
      target: box,
      props: {
        card: {
          doc: text.doc!,
          here: () => {},
          typed: () => {},
          subscribeOthers: (listener: (others: Participant[]) => void) => (listener(list), () => {}),
        },
        text,
        control,
      },
    });
    flushSync();
    control.scrollTop = scroll.top ?? 0;
    control.scrollLeft = scroll.left ?? 0;
  },

  /** Keystrokes in an 8,192-character text area under ten others' carets, deleting a character and
   * typing it again in turn: each keystroke changes the shared text and redraws the overlay.
   * Answers each keystroke's milliseconds, and those of its redraw alone. */
  typing(runs: number): { keystroke: number[]; redraw: number[]; length: number; carets: number } {
    reset();
    const box = stage.appendChild(document.createElement('div'));
    const control = box.appendChild(document.createElement('textarea'));
    Object.assign(control.style, { width: '560px', height: '240px', font: '15px/1.5 sans-serif', padding: '8px 10px' });
    const words = 'the quick brown fox jumps over the lazy dog while seven bright owls keep watch '.split(' ');
    let value = '';
    for (let i = 0; value.length < 8192; i++) value += (i % 97 === 96 ? '\n' : '') + words[i % words.length] + ' ';
    value = value.slice(0, 8192);
    control.value = value;
    const text = new Y.Doc().getText(PRESENCE_LEAF);
    text.insert(0, value);
    bindText(text, control, 'typing', () => {});
    const root = document.createElement('div');
    control.after(root);
    box.style.position = 'relative';
    let frames: (() => void)[] = [];
    const painter = new PresencePainter(control, root, { frame: (run) => frames.push(run), cancelFrame: () => {} });
    const others = Array.from({ length: 10 }, (_, i) =>
      presenceOf(text, {
        connection: `c${i}`,
        name: `Editor ${i + 1}`,
        anchor: 300 + i * 780,
        head: 300 + i * 780 + (i % 3 === 0 ? 0 : 40 + i * 15),
        typing: i % 4 === 0,
      }),
    );
    painter.follow({ subscribeOthers: (listener) => (listener(others), () => {}) });
    painter.show(text);
    const flush = () => {
      const due = frames;
      frames = [];
      for (const run of due) run();
      return root.offsetWidth + control.offsetWidth;
    };
    const at = 4100;
    control.focus();
    control.setSelectionRange(at, at);
    control.scrollTop = control.scrollHeight / 2 - 120;
    flush();
    const keystroke: number[] = [];
    const redraw: number[] = [];
    for (let run = 0; run < runs; run += 1) {
      const start = performance.now();
      const typed = run % 2 === 1;
      if (typed) control.setRangeText(value[at - 1], at - 1, at - 1, 'end');
      else control.setRangeText('', at - 1, at, 'end');
      control.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: typed ? 'insertText' : 'deleteContentBackward' }));
      const drawing = performance.now();
      flush();
      const end = performance.now();
      keystroke.push(end - start);
      redraw.push(end - drawing);
    }
    const carets = root.querySelectorAll('[data-presence]').length;
    const length = text.length;
    painter.destroy();
    reset();
    return { keystroke, redraw, length, carets };
  },

  /** The content security policy's violations so far. */
  violations: () => [...violations],

  /** The first search of a locale over every language: names, keys and ranking built from
   * nothing. */
  firstSearch(locale: string, text: string): { ms: number; first: string | undefined } {
    const start = performance.now();
    const { groups } = picker_groups({ locale, chosen: [], suggested: [], definitions: {} }, text);
    return { ms: performance.now() - start, first: groups[0]?.tags[0] };
  },
};

(window as unknown as { kit: typeof kit }).kit = kit;

// Checked as the page loads, outside any test driver's evaluation (which may lift the policy):
// whether the page may evaluate code (the policy forbids it), and the deck check's answer.
function evaluates(): boolean {
  try {
    return new Function('return true')() === true;
  } catch {
    return false;
  }
}
document.body.dataset.evaluates = String(evaluates());
document.body.dataset.checked = String(
  validate_deck({ format: 3, id: 'preview', title: 'Preview', language: 'ko', custom_languages: {}, cards: [] }),
);
document.body.dataset.ready = 'true';
