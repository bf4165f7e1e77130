// Speed of live card documents, each beside plain Yjs doing the same work:
// - 1,000 one-character edits into an 8,192-unit field (goal under 1 ms each, recording included);
// - a rebuild with 256 unsent rows over 16 leaves (goal under 100 ms);
// - compaction of 256 rows (goal under 20 ms).
// FERNWICK_BENCH_RUNS sets the repetitions of the rebuild and compaction (default 9).
import * as Y from 'yjs';
import { LiveCard, type CardSnapshot } from '../src/live/card';
import { acquireInstance } from '../src/live/instance';
import { LiveTransport } from '../src/live/transport';
import { FakeLocks, seeded } from '../tests/live/fake_socket';
import { FakeService } from '../tests/live/fake_service';
import { MemoryStore } from '../tests/live/memory_store';
import { median } from './bench_summary';

const RUNS = Number(process.env.FERNWICK_BENCH_RUNS ?? 9);
const DOC = 'deck-1/card-1';
const leafName = (i: number) => `00000000-0000-4000-8000-${i.toString(16).padStart(12, '0')}`;


async function until(card: LiveCard, check: (s: CardSnapshot) => boolean): Promise<void> {
  for (let i = 0; i < 20000 && !check(card.snapshot); i++) await new Promise((r) => setTimeout(r, 1));
  if (!check(card.snapshot)) throw new Error(`stuck in ${JSON.stringify(card.snapshot.status)}`);
}

const settled = (s: CardSnapshot) => s.status.state === 'live' && s.saving === 0 && s.unsent === 0;

async function liveCard(limits = {}) {
  const service = new FakeService('acct');
  const store = new MemoryStore();
  const held = await acquireInstance('acct', { store, locks: new FakeLocks() });
  const transport = new LiveTransport({ account: 'acct', open: service.open });
  const card = LiveCard.open({ store, transport, instance: held, document: DOC, random: seeded(1), limits });
  transport.watch(DOC, card);
  await until(card, settled);
  return { service, store, card };
}

function line(name: string, ours: number, plain: number, goal: number, unit = 'ms') {
  const ratio = plain > 0 ? (ours / plain).toFixed(1) : '-';
  const verdict = ours < goal ? 'ok' : 'OVER GOAL';
  console.log(
    `${name.padEnd(46)} median ${ours.toFixed(3)} ${unit}  plain yjs ${plain.toFixed(3)} ${unit}  ratio ${ratio}  goal < ${goal} ${unit}  ${verdict}`,
  );
}

async function edits() {
  const { card } = await liveCard();
  const random = seeded(5);
  const text = card.text(leafName(1));
  text.insert(0, 'x'.repeat(8192));
  await until(card, settled);
  const plain = new Y.Doc();
  Y.applyUpdate(plain, Y.encodeStateAsUpdate(card.doc));
  const plainText = plain.getText(leafName(1));
  const ours: number[] = [];
  const theirs: number[] = [];
  for (let i = 0; i < 1000; i++) {
    const at = Math.floor(random() * text.length);
    let start = performance.now();
    text.insert(at, 'y');
    ours.push(performance.now() - start);
    start = performance.now();
    plainText.insert(at, 'y');
    theirs.push(performance.now() - start);
    if (i % 50 === 49) await until(card, settled);
  }
  await until(card, settled);
  line('one-character edit in an 8,192-unit field', median(ours), median(theirs), 1);
}

async function rebuild() {
  const ours: number[] = [];
  const theirs: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const { service, card } = await liveCard();
    service.dropAll(true);
    await until(card, (s) => s.status.state === 'waiting');
    const updates: Uint8Array[] = [];
    const record = (u: Uint8Array) => updates.push(u);
    card.doc.on('update', record);
    for (let i = 0; i < 256; i++) card.text(leafName(i % 16)).insert(0, `row ${i} `);
    card.doc.off('update', record);
    await until(card, (s) => s.saving === 0);
    service.offline = false;
    service.refuseNext('send', 'INVALID_UPDATE');
    let start = 0;
    let end = 0;
    card.subscribe((s) => {
      if (s.status.state === 'rebuilding' && start === 0) start = performance.now();
      if (s.status.state === 'live' && s.epoch === 1 && end === 0) end = performance.now();
    });
    while (end === 0) await new Promise((r) => setTimeout(r, 1));
    ours.push(end - start);
    const begin = performance.now();
    const scratch = new Y.Doc();
    for (const u of updates) Y.applyUpdate(scratch, u);
    const fresh = new Y.Doc();
    Y.applyUpdate(fresh, Y.encodeStateAsUpdate(scratch));
    for (let i = 0; i < 16; i++) fresh.getText(leafName(i)).toString();
    theirs.push(performance.now() - begin);
  }
  line('rebuild with 256 unsent rows over 16 leaves', median(ours), median(theirs), 100);
}

async function compaction() {
  const ours: number[] = [];
  const theirs: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const { service, store, card } = await liveCard({ compactRows: 256 });
    for (let i = 0; i < 255; i++) service.edit(DOC, (d) => d.getText(leafName(i % 16)).insert(0, `push ${i} `));
    await until(card, () => store.rows.length === 255);
    let compactedAt = 0;
    let merged: Uint8Array[] = [];
    const compact = store.compact.bind(store);
    store.compact = async (record, seqs) => {
      compactedAt = performance.now();
      merged = store.rows.filter((r) => seqs.includes(r.seq)).map((r) => r.bytes);
      return compact(record, seqs);
    };
    const start = performance.now();
    service.edit(DOC, (d) => d.getText(leafName(0)).insert(0, 'last '));
    while (compactedAt === 0) await new Promise((r) => setTimeout(r, 0));
    ours.push(compactedAt - start);
    const begin = performance.now();
    Y.mergeUpdates([Y.encodeStateAsUpdate(new Y.Doc()), ...merged]);
    theirs.push(performance.now() - begin);
  }
  line('compaction of 256 rows', median(ours), median(theirs), 20);
}

const load = (await import('node:os')).loadavg();
console.log(`live documents benchmark, load ${load.map((l) => l.toFixed(2)).join(' ')}`);
await edits();
await rebuild();
await compaction();
