// Pacing of the learner's caret for one document, and the encoding of caret positions as Yjs
// relative positions carried in Base64.
import * as Y from 'yjs';
import { MAX_CARET, decodeBase64, encodeBase64 } from './values';
import type { Participant } from './transport';

export const PRESENCE_GAP = 125;
export const REFRESH_IDLE = 5000;
export const REFRESH_TYPING = 1000;
export const TYPING_LASTS = 1000;

export interface Caret {
  leaf: string;
  anchor: string;
  head: string;
}

export type Delivery = 'sent' | 'busy' | 'unsupported' | 'not-live';

export interface Scheduler {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const realScheduler: Scheduler = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function sameCaret(a: Caret | null, b: Caret | null): boolean {
  if (a === null || b === null) return a === b;
  return a.leaf === b.leaf && a.anchor === b.anchor && a.head === b.head;
}

export class PresencePacer {
  private selection: Caret | null = null;
  private typingEnds = -Infinity;
  private lastAt = -Infinity;
  private last: { selection: Caret | null; typing: boolean } | null = null;
  private timer: unknown = null;
  private paused = true;
  private disposed = false;

  constructor(
    private readonly deliver: (selection: Caret | null, typing: boolean) => Delivery,
    private readonly scheduler: Scheduler = realScheduler,
    private readonly clock: () => number = Date.now,
  ) {}

  leased(): void {
    if (this.disposed) return;
    this.paused = false;
    this.lastAt = -Infinity;
    this.last = null;
    this.cancel();
    this.check();
  }

  pause(): void {
    this.paused = true;
    this.cancel();
  }

  dispose(): void {
    this.disposed = true;
    this.cancel();
  }

  select(selection: Caret | null): void {
    if (sameCaret(selection, this.selection)) return;
    this.selection = selection;
    if (selection === null) this.typingEnds = -Infinity;
    this.schedule(this.lastAt + PRESENCE_GAP);
  }

  typed(): void {
    const was = this.typing();
    this.typingEnds = this.clock() + TYPING_LASTS;
    if (!was) this.schedule(this.lastAt + PRESENCE_GAP);
  }

  private typing(): boolean {
    return this.selection !== null && this.clock() < this.typingEnds;
  }

  private cancel(): void {
    if (this.timer !== null) this.scheduler.clear(this.timer);
    this.timer = null;
  }

  private schedule(at: number): void {
    if (this.paused || this.disposed) return;
    this.cancel();
    const delay = Math.max(0, at - this.clock());
    this.timer = this.scheduler.set(() => {
      this.timer = null;
      this.check();
    }, delay);
  }

  private check(): void {
    if (this.paused || this.disposed) return;
    const now = this.clock();
    const typing = this.typing();
    const changed =
      this.last === null || !sameCaret(this.last.selection, this.selection) || this.last.typing !== typing;
    const stale = this.selection !== null && now - this.lastAt >= (typing ? REFRESH_TYPING : REFRESH_IDLE);
    if (changed || stale) {
      const answer = this.deliver(this.selection, typing);
      if (answer === 'unsupported' || answer === 'not-live') {
        this.pause();
        return;
      }
      if (answer === 'busy') {
        this.schedule(now + PRESENCE_GAP);
        return;
      }
      this.lastAt = now;
      this.last = { selection: this.selection, typing };
    }
    if (typing) this.schedule(Math.min(this.typingEnds, this.lastAt + REFRESH_TYPING));
    else if (this.selection !== null) this.schedule(this.lastAt + REFRESH_IDLE);
  }
}

/** The Base64 of the relative position at `index` (clamped to the text) in a shared text. */
export function encodeCaret(text: Y.Text, index: number): string {
  const at = Math.max(0, Math.min(index, text.length));
  return encodeBase64(Y.encodeRelativePosition(Y.createRelativePositionFromTypeIndex(text, at)));
}

/** The index a received position names in `text`, or null when it lies elsewhere or is unreadable. */
export function decodeCaret(doc: Y.Doc, text: Y.Text, encoded: string): number | null {
  try {
    const relative = Y.decodeRelativePosition(decodeBase64(encoded, MAX_CARET, 'a caret position'));
    const absolute = Y.createAbsolutePositionFromRelativePosition(relative, doc);
    if (!absolute || absolute.type !== text) return null;
    return absolute.index;
  } catch {
    return null;
  }
}

export interface ShownCaret {
  participant: Participant;
  leaf: string;
  start: number;
  end: number;
  forward: boolean;
  typing: boolean;
}

/** The carets of others that can be shown in this document. */
export function shownCarets(doc: Y.Doc, participants: readonly Participant[]): ShownCaret[] {
  const shown: ShownCaret[] = [];
  for (const participant of participants) {
    const selection = participant.selection;
    if (!selection || !doc.share.has(selection.leaf)) continue;
    const text = doc.getText(selection.leaf);
    const anchor = decodeCaret(doc, text, selection.anchor);
    const head = decodeCaret(doc, text, selection.head);
    if (anchor === null || head === null) continue;
    shown.push({
      participant,
      leaf: selection.leaf,
      start: Math.min(anchor, head),
      end: Math.max(anchor, head),
      forward: head >= anchor,
      typing: selection.typing,
    });
  }
  return shown;
}
