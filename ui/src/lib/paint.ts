// Scheduling around the page's frames.

/** Runs `run` once the frame the page is preparing has been painted: a frame callback, then a
 * task after it. A page that is not shown paints no frames, so `run` goes on after `waitMs` at the
 * latest. It runs once. */
export function after_next_paint(run: () => void, waitMs = 100): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    run();
  };
  const timer = setTimeout(once, waitMs);
  requestAnimationFrame(() => setTimeout(once, 0));
}
