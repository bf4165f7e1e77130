// The wake watcher: tells the native side, through "updater-wake", that the learner is back
// (online again, window focused, page shown, a key or pointer press after a quiet spell, or the
// computer woke from sleep), so that it can look for updates at a good moment.

const PRESS_QUIET_MS = 15_000;
const TICK_MS = 15_000;
const SLEEP_GAP_MS = 30_000;

export interface WakeEnvironment {
  window: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  document: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;
  navigator: Pick<Navigator, 'onLine'>;
  now: () => number;
}

/** Starts watching; `signal` is called for every wake. Answers the function that stops it. */
export function wake_watcher(signal: () => void, environment: WakeEnvironment): () => void {
  const { window: target, document: page, navigator: browser, now } = environment;
  const visible = () => page.visibilityState === 'visible';
  let lastPress: number | null = null;
  let lastTick = now();

  const always = () => signal();
  const whileVisible = () => {
    if (visible()) signal();
  };
  const press = () => {
    if (!visible() || !browser.onLine) return;
    const at = now();
    // A clock that went backwards does not hold the signal back.
    if (lastPress !== null && at >= lastPress && at - lastPress < PRESS_QUIET_MS) return;
    lastPress = at;
    signal();
  };
  const timer = setInterval(() => {
    const at = now();
    const slept = at - lastTick > SLEEP_GAP_MS;
    lastTick = at;
    if (slept && visible()) signal();
  }, TICK_MS);

  target.addEventListener('online', always);
  target.addEventListener('focus', always);
  target.addEventListener('pageshow', whileVisible);
  page.addEventListener('visibilitychange', whileVisible);
  target.addEventListener('pointerdown', press, true);
  target.addEventListener('keydown', press, true);
  return () => {
    clearInterval(timer);
    target.removeEventListener('online', always);
    target.removeEventListener('focus', always);
    target.removeEventListener('pageshow', whileVisible);
    page.removeEventListener('visibilitychange', whileVisible);
    target.removeEventListener('pointerdown', press, true);
    target.removeEventListener('keydown', press, true);
  };
}
