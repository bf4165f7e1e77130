// The import sheet's state over a fake native side, with fake timers for the 250 ms revisions.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { app_context } from '../src/components/context';
import ImportSheet from '../src/editing/ImportSheet.svelte';
import { Importer, rows_text, type Preview } from '../src/editing/importer.svelte';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { messages } from '../src/lib/i18n/catalog';
import { FakeBridge, settle } from './fake_bridge';
import { mount_component } from './mounting';

const table = {
  delimiter: 'comma',
  header: true,
  html: false,
  spreadsheet_literals: true,
  kind: 'basic',
  columns: { front: 0, back: 1, tags: null, note: null, reading: null, examples: null },
};

function preview(extra: Partial<Preview> = {}, options: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    handle: 7,
    revision: 1,
    options: { title: 'Words', language: 'ko', answer_language: 'en', custom_languages: {}, table, ...options },
    target: null,
    total_rows: 3,
    added: 3,
    skipped: 0,
    rows: [1, 2, 3].map((row) => ({ row, card: { id: `r${row}`, text: `front ${row}`, meaning: { en: `back ${row}` } }, skipped: null, detail: null })),
    skips: [],
    conversions: [],
    columns: [{ index: 0, name: 'Korean', sample: '가' }, { index: 1, name: null, sample: 'a' }],
    problems: [],
    ...extra,
  };
}

function setup() {
  const bridge = new FakeBridge();
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { decks: [] };
  return { bridge, app };
}

const sent = (bridge: FakeBridge, command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('revisions', () => {
  it('sends one revise_import for five Name changes within 250 ms', async () => {
    const { app, bridge } = setup();
    bridge.on('revise_import', ({ revision, options }) => preview({ revision: revision as number }, options as Record<string, unknown>));
    const importer = new Importer(app, { target: null, text: null, review: preview() });
    importer.start();
    for (const title of ['W', 'Wo', 'Wor', 'Word', 'Words!']) {
      importer.change((options) => (options.title = title));
      await vi.advanceTimersByTimeAsync(40);
    }
    expect(importer.ready).toBe(false);
    await vi.advanceTimersByTimeAsync(250);
    await settle();
    expect(sent(bridge, 'revise_import')).toEqual([
      { handle: 7, revision: 2, options: expect.objectContaining({ title: 'Words!' }), target: null },
    ]);
    expect(importer.ready).toBe(true);
  });

  it('shows an answer overtaken by a newer change without overwriting the newer options', async () => {
    const { app, bridge } = setup();
    let answer: (value: unknown) => void = () => {};
    bridge.on('revise_import', () => new Promise((resolve) => (answer = resolve)));
    const importer = new Importer(app, { target: null, text: null, review: preview() });
    importer.start();
    importer.change((options) => (options.title = 'First'));
    await vi.advanceTimersByTimeAsync(250);
    importer.change((options) => (options.title = 'Second'));
    answer(preview({ revision: 2, added: 2 }, { title: 'First' }));
    await settle();
    expect(importer.preview?.added).toBe(2);
    expect(importer.options?.title).toBe('Second');
    expect(importer.pending).toBe(true);
  });

  it('keeps the options as edited and shows the error of a failed revision', async () => {
    const { app, bridge } = setup();
    bridge.on('revise_import', () => Promise.reject({ code: 'invalid', message: 'Column 9 does not exist.' }));
    const importer = new Importer(app, { target: null, text: null, review: preview() });
    importer.start();
    importer.change((options) => (options.table!.columns.back = 9));
    await vi.advanceTimersByTimeAsync(250);
    await settle();
    expect(importer.error).toBe('Column 9 does not exist.');
    expect(importer.options?.table?.columns.back).toBe(9);
    expect(importer.ready).toBe(false);
  });
});

describe('rows', () => {
  it('loads 120 rows from offsets 50 and 100 and then stops', async () => {
    const { app, bridge } = setup();
    const rows = (from: number, count: number) =>
      Array.from({ length: count }, (_, i) => ({ row: from + i + 1, card: { id: `c${from + i}`, text: 'x' }, skipped: null, detail: null }));
    bridge.on('import_rows', ({ offset }) => rows(offset as number, Math.min(50, 120 - (offset as number))));
    const importer = new Importer(app, { target: null, text: null, review: preview({ total_rows: 120, rows: rows(0, 50) as Preview['rows'] }) });
    importer.start();
    await importer.more();
    await importer.more();
    await importer.more();
    expect(sent(bridge, 'import_rows').map((args) => args.offset)).toEqual([50, 100]);
    expect(importer.rows).toHaveLength(120);
  });

  it('lists rows 1 to 12 of 14 and says 2 more follow', () => {
    const words = messages('en').editing.import;
    expect(rows_text(Array.from({ length: 14 }, (_, i) => i + 1), words)).toBe('Rows 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 and 2 more');
    expect(rows_text([4], words)).toBe('Row 4');
  });

  it('leaves out malformed rows of a page', async () => {
    const { app, bridge } = setup();
    bridge.on('import_rows', () => [{ row: 4, card: null, skipped: 'empty-front' }, { row: 'x' }, null, { row: 5, card: 'text' }]);
    const importer = new Importer(app, { target: null, text: null, review: preview({ total_rows: 6 }) });
    importer.start();
    await importer.more();
    expect(importer.rows.map((row) => row.row)).toEqual([1, 2, 3, 4]);
  });
});

describe('sources, commit and closing', () => {
  it('shows a pasted text the native side refuses as the source error with its problems', async () => {
    const { app, bridge } = setup();
    bridge.on('begin_import', () => Promise.reject({ code: 'invalid', message: 'Nothing here reads as cards.', problems: [{ path: '', message: 'x' }] }));
    const importer = new Importer(app, { target: null, text: 'hello', review: null });
    importer.start();
    await settle();
    expect(importer.sourceError).toBe('Nothing here reads as cards.');
    expect(importer.problems).toHaveLength(1);
    expect(importer.preview).toBeNull();
  });

  it.each([
    {
      source: 'a table that is not UTF-8',
      message: 'this is not UTF-8 text; in Excel, save as CSV UTF-8, then import that file',
      problems: [{ path: '', message: 'this is not UTF-8 text; in Excel, save as CSV UTF-8, then import that file' }],
      listed: [],
    },
    {
      source: 'a deck with two faults',
      message: 'cards[0].text: must not be empty',
      problems: [
        { path: 'cards[0].text', message: 'must not be empty' },
        { path: 'cards[1].id', message: 'is used twice' },
      ],
      listed: ['cards[1].id: is used twice'],
    },
  ])('says each problem of $source once', async ({ message, problems, listed }) => {
    vi.useRealTimers();
    const { app, bridge } = setup();
    bridge.on('begin_import', () => Promise.reject({ code: 'invalid', message, problems }));
    app.overlay = { name: 'import', target: null, text: 'front,back', review: null };
    const { target } = mount_component(ImportSheet, { props: { text: 'front,back' }, context: app_context(app) });
    await settle();
    flushSync();
    expect(target.querySelector('[role="status"]')?.textContent).toBe(message);
    expect([...target.querySelectorAll('.problems li')].map((line) => line.textContent)).toEqual(listed);
    expect(target.textContent!.split(message).length - 1, 'times the sheet says it').toBe(1);
  });

  it('commits, says "Imported Words · 3 cards" and opens the deck page', async () => {
    const { app, bridge } = setup();
    bridge.on('commit_import', () => ({ deck: { id: 'words', title: 'Words' }, added: 3 }));
    app.overlay = { name: 'import', target: null, text: null, review: null };
    const importer = new Importer(app, { target: null, text: null, review: preview() });
    importer.start();
    await importer.commit();
    expect(sent(bridge, 'commit_import')).toEqual([{ handle: 7, revision: 1 }]);
    expect(app.toasts.map((toast) => toast.message)).toEqual(['Imported Words · 3 cards']);
    expect(app.route).toEqual({ name: 'deck', id: 'words' });
    expect(app.overlay).toBeNull();
  });

  it('cancels the import on closing, after the queued work, and the next sheet waits for it', async () => {
    const { app, bridge } = setup();
    bridge.on('cancel_import', () => Promise.reject({ code: 'not-found', message: 'gone' }));
    bridge.on('begin_import', () => preview({ handle: 8 }));
    app.overlay = { name: 'import', target: null, text: null, review: null };
    const importer = new Importer(app, { target: null, text: null, review: preview() });
    importer.start();
    const closed = importer.close();
    const next = new Importer(app, { target: null, text: 'a,b', review: null });
    next.start();
    await closed;
    await settle();
    expect(app.overlay).toBeNull();
    expect(bridge.commands()).toEqual(['cancel_import', 'begin_import']);
    expect(next.preview?.handle).toBe(8);
  });
});

describe('a sheet replaced by a newer one', () => {
  it('cancels its own import without closing the newer sheet', async () => {
    const { app, bridge } = setup();
    bridge.on('cancel_import', () => null);
    app.overlay = { name: 'import', target: null, text: null, review: null };
    const old = new Importer(app, { target: null, text: null, review: preview() });
    old.start();
    app.overlay = { name: 'import', target: null, text: null, review: preview({ handle: 9 }) };
    await old.close();
    expect(app.overlay).toMatchObject({ name: 'import' });
    expect(sent(bridge, 'cancel_import')).toEqual([{ handle: 7 }]);
  });
});

describe('the sheet drawn', () => {
  it('shows the skip group, disables skipped rows and cancels on Escape', async () => {
    vi.useRealTimers();
    const { app, bridge } = setup();
    bridge.on('cancel_import', () => null);
    const review = preview({
      total_rows: 15,
      added: 1,
      skipped: 14,
      rows: [
        ...Array.from({ length: 14 }, (_, i) => ({ row: i + 1, card: null, skipped: 'empty-back', detail: null })),
        { row: 15, card: { id: 'a', text: '가', meaning: { en: 'ga' } }, skipped: null, detail: null },
      ],
      skips: [{ reason: 'empty-back', rows: Array.from({ length: 14 }, (_, i) => i + 1) }],
    });
    app.overlay = { name: 'import', target: null, text: null, review };
    const target = document.body.appendChild(document.createElement('div'));
    const instance = mount(ImportSheet, { target, props: { review }, context: app_context(app) });
    flushSync();
    expect(target.querySelector('[data-summary]')?.textContent).toBe('1 card · 14 skipped');
    expect(target.querySelector('[data-skip]')?.textContent).toBe('no back: Rows 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 and 2 more');
    expect(target.querySelector('[data-row="3"]')?.getAttribute('aria-disabled')).toBe('true');
    expect([...target.querySelectorAll('button')].some((button) => button.textContent?.trim() === 'Import 1 card')).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await settle();
    expect(app.overlay).toBeNull();
    expect(sent(bridge, 'cancel_import')).toEqual([{ handle: 7 }]);
    unmount(instance);
    document.body.replaceChildren();
  });
});
