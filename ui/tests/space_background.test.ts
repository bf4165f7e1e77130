// The moving sky holds still while the window's frames cannot keep up with it and the learner is
// not at work in it, and moves again once the hold is over or the learner is back; it watches
// only after its first seconds of motion.
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import SpaceBackground from '../src/controls/SpaceBackground.svelte';
import { FIRST_HOLD_MS, SETTLE_MS, WATCH_AFTER_MS, WINDOW_MS } from '../src/controls/frame_watch';
import SkyHost from './kit/SkyHost.svelte';
import { mount_component, unmount_component } from './mounting';

/** The page draws a frame every `ms` milliseconds. */
function frames_every(ms: number): void {
  vi.stubGlobal('requestAnimationFrame', (draw: FrameRequestCallback) => setTimeout(() => draw(performance.now()), ms));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
}

/** The sky, moving, with its watch started. */
function sky(): { target: HTMLElement; instance: Record<string, unknown> } {
  const mounted = mount_component(SpaceBackground, { props: { moving: true } });
  flushSync();
  return mounted;
}

function held(target: HTMLElement): boolean {
  flushSync();
  return target.querySelector('.space')!.classList.contains('held');
}

describe('the moving sky', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
  // Each test unmounts its sky itself, while the page's frames are still the stubbed ones.

  it('keeps moving while the frames keep up', () => {
    frames_every(16);
    const { target, instance } = sky();
    vi.advanceTimersByTime(30_000);
    expect(held(target)).toBe(false);
    unmount_component(instance);
  });

  it('holds still once three frames a second have lasted two stretches after its first seconds, and moves again after the hold', () => {
    frames_every(333);
    const { target, instance } = sky();
    // Slow from the start: the first seconds of motion are not watched.
    vi.advanceTimersByTime(WATCH_AFTER_MS);
    expect(held(target)).toBe(false);
    vi.advanceTimersByTime(3_000);
    expect(held(target)).toBe(false);
    vi.advanceTimersByTime(2_000);
    expect(held(target)).toBe(true);
    // Still slow after the hold: moving again for as long as after a start, then held longer.
    vi.advanceTimersByTime(FIRST_HOLD_MS);
    expect(held(target)).toBe(false);
    vi.advanceTimersByTime(WATCH_AFTER_MS + 3_000);
    expect(held(target)).toBe(false);
    vi.advanceTimersByTime(2_000);
    expect(held(target)).toBe(true);
    frames_every(16);
    vi.advanceTimersByTime(2 * FIRST_HOLD_MS);
    expect(held(target)).toBe(false);
    vi.advanceTimersByTime(60_000);
    expect(held(target)).toBe(false);
    unmount_component(instance);
  });

  it('hears a key pressed just before its first seconds of motion are over, and holds only once its answer has settled', () => {
    frames_every(333);
    const { target, instance } = sky();
    vi.advanceTimersByTime(WATCH_AFTER_MS - 100);
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    // The key's settling time, then two slow stretches of their own.
    vi.advanceTimersByTime(100 + SETTLE_MS + 2 * WINDOW_MS - 300);
    expect(held(target)).toBe(false);
    vi.advanceTimersByTime(1_000);
    expect(held(target)).toBe(true);
    unmount_component(instance);
  });

  it('keeps moving while the learner rates a card every few seconds on a slow machine, holds with the root once they stop, and moves again at their next key', () => {
    frames_every(333);
    const { target, instance } = mount_component(SkyHost, { props: {} });
    flushSync();
    /** The sky's hold, and the root's. */
    const holds = () => [held(target), target.querySelector('.host')!.classList.contains('sky-held')];
    const key = () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '3', bubbles: true }));
    const heldAtRatings: number[] = [];
    for (let rating = 0; rating < 110; rating += 1) {
      vi.advanceTimersByTime(1_700);
      key();
      vi.advanceTimersByTime(1_000);
      key();
      if (held(target)) heldAtRatings.push(rating);
    }
    expect(heldAtRatings).toEqual([]);
    vi.advanceTimersByTime(SETTLE_MS + 2 * WINDOW_MS + 1_000);
    expect(holds()).toEqual([true, true]);
    key();
    expect(holds()).toEqual([false, false]);
    unmount_component(instance);
  });
});
