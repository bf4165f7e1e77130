// A timeline of the interface's start, for finding where the time to `ready` goes: the renderer
// main thread's tasks over 4 ms from navigation to `ready`, each with the kinds of work it spent
// most of its time on and what started it, the page's performance marks, and when each request of
// the page went out and was answered. Runs against the start-up benchmark's library;
// FERNWICK_TRACE_RUNS loads are traced (default 3, the first a warm-up that is not printed).
//
// Run through bench/interface_startup --trace.
import { launch_browser, TestHost } from './harness';
import { startup_decks } from './startup_library';

const RUNS = Number(process.env.FERNWICK_TRACE_RUNS ?? 3);

interface TraceEvent {
  name: string;
  cat: string;
  ph: string;
  ts: number;
  dur?: number;
  pid: number;
  tid: number;
  args?: { name?: string; data?: Record<string, unknown> };
}

// The kinds of work inside a task, by the trace event names Chromium's renderer uses.
const KINDS: Record<string, string> = {
  EvaluateScript: 'script',
  'v8.evaluateModule': 'script',
  FunctionCall: 'script',
  RunMicrotasks: 'microtasks',
  'v8.compile': 'compile',
  'v8.compileModule': 'compile',
  'V8.CompileCode': 'compile',
  ParseHTML: 'parse-html',
  ParseAuthorStyleSheet: 'parse-css',
  UpdateLayoutTree: 'style',
  Layout: 'layout',
  PrePaint: 'prepaint',
  Paint: 'paint',
  Layerize: 'layerize',
  UpdateLayer: 'layer',
  CompositeLayers: 'composite',
  MajorGC: 'gc',
  MinorGC: 'gc',
  'V8.GC_SCAVENGER': 'gc',
};

// Events that name why a task ran.
const CAUSES = new Set(['TimerFire', 'FireAnimationFrame', 'EventDispatch', 'EvaluateScript', 'v8.evaluateModule',
  'RunMicrotasks', 'FunctionCall']);

/** Milliseconds that a set of possibly nested or overlapping spans (in microseconds) covers. */
function covered(spans: [number, number][]): number {
  let total = 0;
  let end = -Infinity;
  for (const [from, to] of [...spans].sort((a, b) => a[0] - b[0])) {
    if (to <= end) continue;
    total += to - Math.max(from, end);
    end = to;
  }
  return total / 1000;
}

function describe(event: TraceEvent): string {
  const data = event.args?.data ?? {};
  const what = data.type ?? data.functionName ?? data.url ?? '';
  return what ? `(${String(what).replace(/^.*\//, '')})` : '';
}

const host = await TestHost.start({ decks: startup_decks() });
const browser = await launch_browser();
try {
  for (let run = 0; run < RUNS; run += 1) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await browser.startTracing(page, {
      categories: ['devtools.timeline', 'v8.execute', 'blink.user_timing', 'loading', 'v8', 'disabled-by-default-devtools.timeline'],
    });
    const readySent = page.waitForRequest((request) => new URL(request.url()).pathname === '/__fernwick/invoke/ready');
    await page.goto(`${host.origin}/native.html`);
    await readySent;
    const readyAt = await page.evaluate(() => performance.getEntriesByName('fernwick-ready')[0].startTime);
    const marks = await page.evaluate(() =>
      performance.getEntriesByType('mark').map((entry) => `${entry.name} ${entry.startTime.toFixed(1)}`),
    );
    const resources = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((entry) => ({ name: entry.name, start: entry.startTime, end: entry.responseEnd })),
    );
    const trace = JSON.parse((await browser.stopTracing()).toString()) as { traceEvents: TraceEvent[] };
    await context.close();
    if (run === 0) continue;

    const events = trace.traceEvents;
    const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain' &&
      events.some((x) => x.pid === e.pid && x.name === 'ParseHTML'));
    if (!main) throw new Error('no renderer main thread in the trace');
    const start = events.find((e) => e.name === 'navigationStart' && e.pid === main.pid)?.ts ??
      Math.min(...events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ts > 0).map((e) => e.ts));
    const own = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur !== undefined);
    const tasks = own.filter((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask');
    console.log(`run ${run}: ready at ${readyAt.toFixed(1)} ms`);
    for (const task of tasks.sort((a, b) => a.ts - b.ts)) {
      const at = (task.ts - start) / 1000;
      const dur = task.dur! / 1000;
      if (dur < 4 || at > readyAt + 5) continue;
      const spans = new Map<string, [number, number][]>();
      for (const e of own) {
        const kind = KINDS[e.name];
        if (!kind || e.ts < task.ts || e.ts >= task.ts + task.dur!) continue;
        spans.set(kind, [...(spans.get(kind) ?? []), [e.ts, e.ts + e.dur!]]);
      }
      const parts = [...spans].map(([kind, list]) => [kind, covered(list)] as const).sort((a, b) => b[1] - a[1]).slice(0, 5).map(([k, v]) => `${k} ${v.toFixed(1)}`);
      console.log(`  task at ${at.toFixed(1)} ms: ${dur.toFixed(1)} ms (${parts.join(', ')})`);
      // What started the task's work: its timers, frames, events and responses.
      const causes = own
        .filter((e) => CAUSES.has(e.name) && e.ts >= task.ts && e.ts < task.ts + task.dur! && e.dur! >= 1000)
        .map((e) => `${e.name}${describe(e)} ${(e.dur! / 1000).toFixed(1)}`);
      if (causes.length > 0) console.log(`    ${causes.slice(0, 6).join('; ')}`);
    }
    console.log(`  marks: ${marks.join(', ')}`);
    for (const r of resources.filter((resource) => resource.start <= readyAt)) {
      console.log(`  ${r.name.replace(host.origin, '')}: ${r.start.toFixed(1)} -> ${r.end.toFixed(1)} ms`);
    }
  }
} finally {
  await browser.close();
  await host.stop();
}
