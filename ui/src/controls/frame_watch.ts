// Whether the window keeps up with the moving sky: the last resort of a machine too weak even for
// the few poses a second the sky asks of it, while the window sits idle. The watch counts the
// page's frames while the sky moves and says when they have been too few for a while; the sky then
// holds still for a time, which doubles each time it has to hold again, up to a few minutes. It
// starts counting only a while after the sky has started or moved again, so that neither the busy
// first seconds of a start nor a moment of other work turn the sky on and off every few seconds;
// it hears the learner's input from the start, so that a key just before the count begins still
// keeps the page's answer to it out of the count.
//
// The page's own work is never counted against the sky: a key or a click, and what the page draws
// in answer to it (a rating's card thrown out and the next one brought in, a page change, each of
// which costs a software compositor a long frame of its own), would otherwise read as a starved
// window, and a learner rating a card every few seconds would hold the sky while the hold saved
// nothing. A stretch that holds the learner's input, or ends within SETTLE_MS of it, is not
// counted, and a run of slow stretches starts afresh after it.

/** How long the sky moves before the watch starts counting frames. */
export const WATCH_AFTER_MS = 10_000;

/** The length of one measured stretch of frames. */
export const WINDOW_MS = 2_000;
/** Frames a second below which a stretch counts as slow. */
export const MIN_FRAME_RATE = 10;
/** Slow stretches in a row after which the sky holds still. */
export const SLOW_WINDOWS = 2;
/** A pause between two frames longer than this is the page not being drawn at all (hidden, or its
 * timers held back), not a slow machine: the stretch around it is not counted. */
export const MAX_GAP_MS = 1_500;
/** How long after the learner's input the page is still drawing its answer to it (on a busy
 * machine without a graphics device, a rating's throw and the next card take up to a few
 * seconds): frames until then are not counted. */
export const SETTLE_MS = 3_000;
/** How long the sky holds still the first time, and at most. Each hold is over at the latest a
 * few minutes after the window was last found starved, so the sky does not stay still long after
 * the reason for it may have gone (another program's load over, say). */
export const FIRST_HOLD_MS = 60_000;
export const LONGEST_HOLD_MS = 4 * 60_000;

/** Counts frames in stretches of WINDOW_MS, leaving out the learner's input and the page's answer
 * to it. */
export class FrameRate {
  private start: number | null = null;
  private last = 0;
  private frames = 0;
  private slow = 0;
  /** Until when the page is drawing its answer to the learner's input. */
  private busyUntil = -Infinity;

  /** Notes the learner's input (a key, a click) at `now` (ms): the stretch it falls in is not
   * counted, nor are frames until SETTLE_MS after it, and slow stretches before it no longer
   * count toward a hold. */
  input(now: number): void {
    this.busyUntil = now + SETTLE_MS;
    this.start = null;
    this.slow = 0;
  }

  /** Notes a frame drawn at `now` (ms); answers true once SLOW_WINDOWS stretches in a row had
   * fewer than MIN_FRAME_RATE frames a second. */
  frame(now: number, visible: boolean): boolean {
    if (!visible || now < this.busyUntil || this.start === null || now - this.last > MAX_GAP_MS) {
      this.start = visible && now >= this.busyUntil ? now : null;
      this.last = now;
      this.frames = 0;
      return false;
    }
    this.last = now;
    this.frames += 1;
    const elapsed = now - this.start;
    if (elapsed < WINDOW_MS) return false;
    this.slow = (this.frames * 1000) / elapsed < MIN_FRAME_RATE ? this.slow + 1 : 0;
    this.start = now;
    this.frames = 0;
    return this.slow >= SLOW_WINDOWS;
  }
}

/** How long the sky holds still the `times`-th time (from 1). */
export function hold_ms(times: number): number {
  return Math.min(LONGEST_HOLD_MS, FIRST_HOLD_MS * 2 ** Math.max(0, times - 1));
}

/** The learner's input: what the page answers with frames of its own. */
export const INPUT_EVENTS = ['keydown', 'pointerdown', 'wheel'] as const;

/** Watches the page's frames from WATCH_AFTER_MS on and calls `starved` once when they are too
 * few; the answer stops it. The learner's input counts from the call on. */
export function watch_frames(starved: () => void): () => void {
  const rate = new FrameRate();
  const input = () => rate.input(performance.now());
  for (const name of INPUT_EVENTS) addEventListener(name, input, { capture: true, passive: true });
  let request: number | null = null;
  const wait = setTimeout(() => {
    request = requestAnimationFrame(function frame(now) {
      if (rate.frame(now, document.visibilityState === 'visible')) {
        starved();
        return;
      }
      request = requestAnimationFrame(frame);
    });
  }, WATCH_AFTER_MS);
  return () => {
    clearTimeout(wait);
    if (request !== null) cancelAnimationFrame(request);
    for (const name of INPUT_EVENTS) removeEventListener(name, input, { capture: true });
  };
}
