import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { after_next_paint } from '../src/lib/paint';

describe('after_next_paint', () => {
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });
  const paint = () => frames.splice(0).forEach((callback) => callback(performance.now()));

  it.each([
    ['after the frame callback, in a task of its own', true, 0, 1],
    ['not before the frame when the frame comes first', true, -1, 0],
    ['after the wait when no frame comes (a hidden page)', false, 100, 1],
    ['not sooner than the wait without a frame', false, 99, 0],
  ])('runs %s', (_, painted, advance, runs) => {
    const run = vi.fn();
    after_next_paint(run, 100);
    expect(run).not.toHaveBeenCalled();
    if (painted) paint();
    if (advance >= 0) vi.advanceTimersByTime(advance);
    expect(run).toHaveBeenCalledTimes(runs);
  });

  it('runs once when the frame and the wait both come', () => {
    const run = vi.fn();
    after_next_paint(run, 100);
    paint();
    vi.advanceTimersByTime(500);
    paint();
    expect(run).toHaveBeenCalledTimes(1);
  });
});
