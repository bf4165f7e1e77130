// Whether the window keeps up with the moving sky: the last resort of a machine too weak even for
// the few poses a second the sky asks of it. Where the window cannot keep up, the page's own
// frames, the next card among them, and its keys wait for seconds. The watch counts the page's
// frames while the sky moves and says when they have been too few for a while; the sky then holds
// still for a time, which doubles each time it has to hold again. It starts watching only a while
// after the sky has started or moved again, so that neither the busy first seconds of a start nor
// a moment of other work turn the sky on and off every few seconds.

/** How long the sky moves before the watch starts. */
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
/** How long the sky holds still the first time, and at most. */
export const FIRST_HOLD_MS = 60_000;
export const LONGEST_HOLD_MS = 16 * 60_000;

/** Counts frames in stretches of WINDOW_MS. */
export class FrameRate {
  private start: number | null = null;
  private last = 0;
  private frames = 0;
  private slow = 0;

  /** Notes a frame drawn at `now` (ms); answers true once SLOW_WINDOWS stretches in a row had
   * fewer than MIN_FRAME_RATE frames a second. */
  frame(now: number, visible: boolean): boolean {
    if (!visible || this.start === null || now - this.last > MAX_GAP_MS) {
      this.start = visible ? now : null;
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

/** Watches the page's frames and calls `starved` once when they are too few; the answer stops it. */
export function watch_frames(starved: () => void): () => void {
  const rate = new FrameRate();
  let request = requestAnimationFrame(function frame(now) {
    if (rate.frame(now, document.visibilityState === 'visible')) {
      starved();
      return;
    }
    request = requestAnimationFrame(frame);
  });
  return () => cancelAnimationFrame(request);
}
