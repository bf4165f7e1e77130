// The carets, selections and names of the others drawn over a text control: which of them lie in
// the control's shared text, when a caret's name label shows, where carets and selections fall
// (measured with a hidden mirror of the control), and the painter that redraws them on the next
// animation frame after anything that can move them.
import type * as Y from 'yjs';
import { avatar_colour } from '../profile/avatar';
import { shownCarets, type Caret, type ShownCaret } from './presence';
import type { Participant } from './transport';

/** How long a label shows after a caret moves that had been still. */
export const LABEL_SHOWS_MS = 1500;
/** How long a caret must have stood still for its next move to show the label. */
export const STILL_FOR_MS = 2000;
/** The redraw after a label's expiry comes this much later, so the label is surely gone. */
const AFTER_EXPIRY_MS = 16;
const CARET_WIDTH = 2;

export type TextControl = HTMLInputElement | HTMLTextAreaElement;

/** Where the overlay hears about the others: the live card. */
export interface OthersSource {
  subscribeOthers(listener: (others: Participant[]) => void): () => void;
}

/** What the overlay of a control uses of the live card: the others, and where the learner's own
 * caret is told. */
export interface PresenceSource extends OthersSource {
  readonly doc: Y.Doc;
  here(selection: Caret | null): void;
  typed(): void;
}

/** The others whose selection lies in `text` (a text of no document, or of none of theirs, has none). */
export function othersIn(text: Y.Text, others: readonly Participant[]): ShownCaret[] {
  const doc = text.doc;
  if (doc === null) return [];
  const here = others.filter((other) => other.selection !== null && doc.share.get(other.selection.leaf) === (text as unknown));
  return shownCarets(doc, here);
}

/** When each participant's name label shows: for a while after a caret that stood still moves,
 * and always while they type. A participant seen for the first time counts as having moved. */
export class LabelRule {
  private readonly seen = new Map<string, { at: string | null; movedAt: number; until: number }>();

  observe(others: readonly Participant[], now: number): void {
    const present = new Set<string>();
    for (const other of others) {
      present.add(other.connection);
      const selection = other.selection;
      const at = selection === null ? null : `${selection.leaf} ${selection.anchor} ${selection.head}`;
      const entry = this.seen.get(other.connection);
      if (entry === undefined) {
        this.seen.set(other.connection, { at, movedAt: now, until: at === null ? -Infinity : now + LABEL_SHOWS_MS });
      } else if (entry.at !== at) {
        if (at !== null && now - entry.movedAt >= STILL_FOR_MS) entry.until = now + LABEL_SHOWS_MS;
        entry.at = at;
        entry.movedAt = now;
      }
    }
    for (const connection of [...this.seen.keys()]) if (!present.has(connection)) this.seen.delete(connection);
  }

  shows(other: Participant, now: number): boolean {
    if (other.selection?.typing) return true;
    const entry = this.seen.get(other.connection);
    return entry !== undefined && now < entry.until;
  }

  /** The earliest moment after `now` at which a label of the given participants stops showing. */
  nextExpiry(others: readonly Participant[], now: number): number | null {
    let next: number | null = null;
    for (const other of others) {
      if (other.selection?.typing) continue;
      const until = this.seen.get(other.connection)?.until ?? -Infinity;
      if (until > now && (next === null || until < next)) next = until;
    }
    return next;
  }
}

/** A rectangle relative to the control's client box (inside its border) as scrolled. */
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Span {
  start: number;
  end: number;
  head: number;
}

export interface Measured {
  caret: Box;
  marks: Box[];
}

// What the mirror copies of the control: everything that places the text inside its box.
const COPIED = [
  'borderTopWidth',
  'borderRightWidth',
  'borderBottomWidth',
  'borderLeftWidth',
  'paddingTop',
  'paddingRight',
  'paddingBottom',
  'paddingLeft',
  'fontFamily',
  'fontSize',
  'fontStyle',
  'fontVariant',
  'fontWeight',
  'fontStretch',
  'fontKerning',
  'fontFeatureSettings',
  'fontVariationSettings',
  'lineHeight',
  'letterSpacing',
  'wordSpacing',
  'textAlign',
  'textIndent',
  'textTransform',
  'tabSize',
  'direction',
  'overflowWrap',
  'wordBreak',
] as const;

/** A hidden copy of a control's box and text in which carets and selections are measured: one
 * layout for all of them, with an empty marker element at every caret (an empty element, unlike a
 * zero-width character, changes no line breaks). */
export class Mirror {
  private readonly element: HTMLDivElement;

  constructor(owner: Document) {
    this.element = owner.createElement('div');
    this.element.setAttribute('aria-hidden', 'true');
    // Fixed and clipped, so that however long the text, the page's scrolling does not change.
    Object.assign(this.element.style, {
      position: 'fixed',
      left: '0',
      top: '0',
      visibility: 'hidden',
      pointerEvents: 'none',
      overflow: 'hidden',
      borderStyle: 'solid',
      borderColor: 'transparent',
      boxSizing: 'content-box',
      height: 'auto',
      margin: '0',
    });
    owner.body.appendChild(this.element);
  }

  measure(control: TextControl, spans: readonly Span[]): Measured[] {
    const mirror = this.element;
    const style = getComputedStyle(control);
    for (const name of COPIED) mirror.style[name] = style[name];
    const single = control instanceof HTMLInputElement;
    mirror.style.whiteSpace = single ? 'pre' : 'pre-wrap';
    const padding = (side: 'Left' | 'Right' | 'Top' | 'Bottom') => parseFloat(style[`padding${side}`]) || 0;
    mirror.style.width = `${Math.max(0, control.clientWidth - padding('Left') - padding('Right'))}px`;

    const value = control.value;
    const clamp = (index: number) => Math.max(0, Math.min(index, value.length));
    const points = new Set([0, value.length]);
    const heads = new Set<number>();
    for (const span of spans) {
      points.add(clamp(span.start));
      points.add(clamp(span.end));
      points.add(clamp(span.head));
      heads.add(clamp(span.head));
    }
    const sorted = [...points].sort((a, b) => a - b);
    const starting = new Map<number, Text>();
    const ending = new Map<number, Text>();
    const markers = new Map<number, HTMLSpanElement>();
    const parts: Node[] = [];
    for (let i = 0; i < sorted.length; i++) {
      const at = sorted[i];
      if (heads.has(at)) {
        const marker = mirror.ownerDocument.createElement('span');
        markers.set(at, marker);
        parts.push(marker);
      }
      if (i + 1 < sorted.length) {
        const segment = mirror.ownerDocument.createTextNode(value.slice(at, sorted[i + 1]));
        starting.set(at, segment);
        ending.set(sorted[i + 1], segment);
        parts.push(segment);
      }
    }
    // A last zero-width space gives a caret after a final line break, or in an empty field, a line
    // of its own to stand on; at the very end it cannot change where earlier lines break.
    parts.push(mirror.ownerDocument.createTextNode('\u200b'));
    mirror.replaceChildren(...parts);

    const origin = mirror.getBoundingClientRect();
    const left = origin.left + control.clientLeft + control.scrollLeft;
    let top = origin.top + control.clientTop + control.scrollTop;
    if (single) {
      // An input centres its one line in its content box.
      const content = control.clientHeight - padding('Top') - padding('Bottom');
      top -= (content - (mirror.clientHeight - padding('Top') - padding('Bottom'))) / 2;
    }
    const relative = (rect: DOMRect): Box => ({ left: rect.left - left, top: rect.top - top, width: rect.width, height: rect.height });
    const range = mirror.ownerDocument.createRange();
    return spans.map((span) => {
      const start = clamp(span.start);
      const end = clamp(span.end);
      const marks: Box[] = [];
      if (start < end) {
        range.setStart(starting.get(start)!, 0);
        const last = ending.get(end)!;
        range.setEnd(last, last.length);
        for (const rect of range.getClientRects()) {
          if (rect.width <= 0) continue;
          // The text is cut at every caret: segments side by side on one line make one mark.
          const box = relative(rect);
          const last = marks.at(-1);
          const same = (a: number, b: number) => Math.abs(a - b) < 0.5;
          if (last && same(last.top, box.top) && same(last.height, box.height) && same(last.left + last.width, box.left)) {
            last.width = box.left + box.width - last.left;
          } else {
            marks.push(box);
          }
        }
      }
      return { caret: relative(markers.get(clamp(span.head))!.getBoundingClientRect()), marks };
    });
  }

  destroy(): void {
    this.element.remove();
  }
}

export interface PainterOptions {
  now?: () => number;
  frame?: (run: () => void) => unknown;
  cancelFrame?: (handle: unknown) => void;
}

interface Drawn {
  group: HTMLElement;
  caret: HTMLElement;
  label: HTMLElement;
  marks: HTMLElement[];
}

const FORCED = '(forced-colors: active)';

/** Draws the others over one control into `root`, the overlay element placed right after it. */
export class PresencePainter {
  private readonly mirror: Mirror;
  private readonly clip: HTMLDivElement;
  private readonly drawn = new Map<string, Drawn>();
  private readonly rule = new LabelRule();
  private readonly now: () => number;
  private readonly frame: (run: () => void) => unknown;
  private readonly cancelFrame: (handle: unknown) => void;
  private readonly forcedQuery: MediaQueryList | null;
  private readonly resize: ResizeObserver | null;
  private readonly redraw = () => this.schedule();
  private others: Participant[] = [];
  private text: Y.Text | null = null;
  private doc: Y.Doc | null = null;
  private unsubscribe: (() => void) | null = null;
  private composing = false;
  private pendingFrame: unknown = null;
  private expiryTimer: ReturnType<typeof setTimeout> | null = null;
  private destroyed = false;

  constructor(
    private readonly control: TextControl,
    private readonly root: HTMLElement,
    options: PainterOptions = {},
  ) {
    const view = control.ownerDocument.defaultView!;
    this.now = options.now ?? (() => performance.now());
    this.frame = options.frame ?? ((run) => view.requestAnimationFrame(run));
    this.cancelFrame = options.cancelFrame ?? ((handle) => view.cancelAnimationFrame(handle as number));
    this.mirror = new Mirror(control.ownerDocument);
    Object.assign(root.style, { position: 'absolute', pointerEvents: 'none', margin: '0', padding: '0', border: '0' });
    root.setAttribute('aria-hidden', 'true');
    this.clip = control.ownerDocument.createElement('div');
    Object.assign(this.clip.style, { position: 'absolute', overflow: 'hidden' });
    root.replaceChildren(this.clip);
    control.addEventListener('scroll', this.redraw);
    this.forcedQuery = typeof view.matchMedia === 'function' ? view.matchMedia(FORCED) : null;
    this.forcedQuery?.addEventListener('change', this.redraw);
    this.resize = typeof ResizeObserver === 'function' ? new ResizeObserver(this.redraw) : null;
    this.resize?.observe(control);
  }

  /** Follows the others of `card`. */
  follow(card: OthersSource): void {
    this.unsubscribe?.();
    this.unsubscribe = card.subscribeOthers((others) => {
      this.others = others;
      this.rule.observe(others, this.now());
      this.schedule();
    });
  }

  /** The shared text the control shows; its document's updates move the carets. */
  show(text: Y.Text): void {
    this.text = text;
    if (this.doc !== text.doc) {
      this.doc?.off('update', this.redraw);
      this.doc = text.doc;
      this.doc?.on('update', this.redraw);
    }
    this.schedule();
  }

  /** While the learner composes, nothing is drawn. */
  compose(flag: boolean): void {
    if (this.composing === flag) return;
    this.composing = flag;
    this.schedule();
  }

  /** Draws on the next animation frame (once, however many changes come before it). */
  schedule(): void {
    if (this.destroyed || this.pendingFrame !== null) return;
    this.pendingFrame = this.frame(() => {
      this.pendingFrame = null;
      this.draw();
    });
  }

  private draw(): void {
    if (this.destroyed) return;
    if (this.expiryTimer !== null) clearTimeout(this.expiryTimer);
    this.expiryTimer = null;
    const shown = this.composing || this.text === null ? [] : othersIn(this.text, this.others);
    const control = this.control;
    const now = this.now();
    this.place();
    const measured = shown.length === 0 ? [] : this.mirror.measure(control, shown.map(spanOf));
    const forced = this.forcedQuery?.matches ?? false;
    const width = control.clientWidth;
    const height = control.clientHeight;
    const kept = new Set<string>();
    shown.forEach((caret, i) => {
      const key = caret.participant.connection;
      kept.add(key);
      const drawn = this.drawn.get(key) ?? this.create(key);
      const colour = avatar_colour(caret.participant.member);
      const { caret: at, marks } = measured[i];
      this.drawMarks(drawn, marks, forced ? 'Highlight' : `rgb(${colour} / 22%)`, forced ? '0.45' : '');
      const inside = at.left >= 0 && at.left <= width && at.top < height && at.top + at.height > 0;
      Object.assign(drawn.caret.style, {
        display: inside ? '' : 'none',
        left: `${at.left - CARET_WIDTH / 2}px`,
        top: `${at.top}px`,
        height: `${at.height}px`,
        background: forced ? 'CanvasText' : `rgb(${colour})`,
      });
      const label = inside && this.rule.shows(caret.participant, now);
      if (drawn.label.textContent !== caret.participant.name) drawn.label.textContent = caret.participant.name;
      Object.assign(drawn.label.style, {
        display: label ? '' : 'none',
        left: `${control.clientLeft + at.left}px`,
        top: `${control.clientTop + at.top}px`,
        background: `rgb(${colour})`,
      });
    });
    for (const [key, drawn] of this.drawn) {
      if (kept.has(key)) continue;
      drawn.group.remove();
      drawn.label.remove();
      this.drawn.delete(key);
    }
    const expiry = this.rule.nextExpiry(
      shown.map((caret) => caret.participant),
      now,
    );
    if (expiry !== null) this.expiryTimer = setTimeout(this.redraw, expiry - now + AFTER_EXPIRY_MS);
  }

  /** Lays the overlay over the control's border box and its clip over the client box. */
  private place(): void {
    const control = this.control;
    const style = getComputedStyle(control);
    Object.assign(this.root.style, {
      left: `${control.offsetLeft}px`,
      top: `${control.offsetTop}px`,
      width: `${control.offsetWidth}px`,
      height: `${control.offsetHeight}px`,
      transform: style.transform === 'none' ? '' : style.transform,
      transformOrigin: style.transformOrigin,
    });
    Object.assign(this.clip.style, {
      left: `${control.clientLeft}px`,
      top: `${control.clientTop}px`,
      width: `${control.clientWidth}px`,
      height: `${control.clientHeight}px`,
    });
  }

  private create(key: string): Drawn {
    const owner = this.control.ownerDocument;
    const group = owner.createElement('div');
    group.dataset.presence = key;
    const caret = owner.createElement('div');
    caret.dataset.presenceCaret = '';
    Object.assign(caret.style, { position: 'absolute', width: `${CARET_WIDTH}px`, forcedColorAdjust: 'none' });
    group.append(caret);
    this.clip.append(group);
    const label = owner.createElement('div');
    label.dataset.presenceLabel = key;
    Object.assign(label.style, {
      position: 'absolute',
      transform: 'translateY(-100%)',
      whiteSpace: 'nowrap',
      font: '600 10.5px/1.4 var(--font-body)',
      padding: '1px 6px',
      borderRadius: '6px 6px 6px 0',
      color: '#0b0a0e',
    });
    this.root.append(label);
    const drawn = { group, caret, label, marks: [] };
    this.drawn.set(key, drawn);
    return drawn;
  }

  private drawMarks(drawn: Drawn, boxes: Box[], background: string, opacity: string): void {
    while (drawn.marks.length > boxes.length) drawn.marks.pop()!.remove();
    while (drawn.marks.length < boxes.length) {
      const mark = this.control.ownerDocument.createElement('div');
      mark.dataset.presenceMark = '';
      Object.assign(mark.style, { position: 'absolute', forcedColorAdjust: 'none' });
      drawn.group.insertBefore(mark, drawn.caret);
      drawn.marks.push(mark);
    }
    boxes.forEach((box, i) =>
      Object.assign(drawn.marks[i].style, {
        left: `${box.left}px`,
        top: `${box.top}px`,
        width: `${box.width}px`,
        height: `${box.height}px`,
        background,
        opacity,
      }),
    );
  }

  destroy(): void {
    this.destroyed = true;
    if (this.pendingFrame !== null) this.cancelFrame(this.pendingFrame);
    if (this.expiryTimer !== null) clearTimeout(this.expiryTimer);
    this.unsubscribe?.();
    this.doc?.off('update', this.redraw);
    this.control.removeEventListener('scroll', this.redraw);
    this.forcedQuery?.removeEventListener('change', this.redraw);
    this.resize?.disconnect();
    this.mirror.destroy();
    this.root.replaceChildren();
  }
}

function spanOf(caret: ShownCaret): Span {
  return { start: caret.start, end: caret.end, head: caret.forward ? caret.end : caret.start };
}
