// Starts the interface: the error-report outbox with the page's own failure capture, the wake
// watcher, the command client, the window frame and the application controller; then mounts the
// root view and, once the first reads are done and two frames painted, tells the native side
// that the window may show and starts loading the views a learner is likely to open next. The
// first library and settings reads are sent as soon as the command client exists, so that the
// native side answers them while the page is still being set up.
import { mount } from 'svelte';
import App from './App.svelte';
import { app_context } from './components/context';
import { prefetch } from './controls/lazy';
import { NativeBackend } from './lib/backend';
import { AppController, send_first_reads } from './lib/controller.svelte';
import { WindowFrame } from './lib/frame.svelte';
import { ErrorReportOutbox, type ReportBatch } from './lib/outbox';
import { record_page_failures } from './lib/page_failures';
import { after_next_paint } from './lib/paint';
import { RELEASE } from './lib/site';
import { wake_watcher } from './lib/wake';
import { pick_bridge } from './native/bridge';
import { LIKELY_NEXT } from './views';
import './controls/fonts.css';
import './controls/motion.css';
import './app.css';

// How long what waits for the first screen waits when the page paints no frames.
const FIRST_PAINT_WAIT_MS = 1_000;

const bridge = pick_bridge();

function page_storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const outbox = new ErrorReportOutbox({
  surface: 'desktop',
  release: RELEASE,
  origin: location.origin,
  storage: page_storage(),
  sender: (batch: ReportBatch) => bridge.invoke('error_report_send', { batch }),
});
const backend = new NativeBackend(bridge, outbox);
const firstReads = send_first_reads(backend);

record_page_failures(window, outbox);
window.addEventListener('online', () => outbox.nudge());
outbox.start();

const stopWaking = wake_watcher(() => void bridge.emit('updater-wake').catch(() => {}), {
  window,
  document,
  navigator,
  now: Date.now,
});
window.addEventListener('pagehide', stopWaking, { once: true });

const frame = new WindowFrame(bridge);
frame.start(window);

const app = new AppController({
  backend,
  firstReads,
  frame,
  systemLanguages: navigator.languages,
  afterPaint: after_next_paint,
  onReady: () =>
    new Promise<void>((shown) => {
      // A page that is not shown paints no frames; what waits for the first screen then goes on
      // after a while.
      const unpainted = setTimeout(shown, FIRST_PAINT_WAIT_MS);
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          performance.mark('fernwick-ready');
          bridge.invoke('ready').catch(() => {});
          // The views a learner is likely to open next start loading once the first screen is up,
          // before the reads that follow it (the sharing lists read once per deck) take the
          // connections.
          prefetch(LIKELY_NEXT);
          clearTimeout(unpainted);
          shown();
        }),
      );
    }),
});

mount(App, { target: document.getElementById('root')!, context: app_context(app) });

// Served by the test host over HTTP (never in the window, whose pages come from its own scheme),
// the page hands its controller to the end-to-end tests, which open routes and read the
// interface's state through it. The tests' pages may use either form of the bridge.
if (location.protocol === 'http:') Object.assign(window, { __fernwickApp: app });
