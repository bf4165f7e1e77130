// Imports through the test host: a file chosen in the open dialog is reviewed and committed, and
// files dropped on the window start an import or are refused by the events the page listens to.
// The dialog queue of the test host answers folder dialogs too.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { TestHost } from './harness';

describe('imports through the test host', () => {
  let host: TestHost;
  let outside: string;
  let follow: Awaited<ReturnType<TestHost['follow_events']>>;
  beforeAll(async () => {
    host = await TestHost.start({});
    outside = mkdtempSync(join(tmpdir(), 'fernwick-import-'));
    writeFileSync(join(outside, 'animals.csv'), 'front,back\nHund,dog\nKatze,cat\n');
    writeFileSync(join(outside, 'more.csv'), 'front,back\nMaus,mouse\n');
    follow = await host.follow_events();
  });
  afterAll(async () => {
    follow.stop();
    await host.stop();
    rmSync(outside, { recursive: true, force: true });
  });

  const named = (event: string) => follow.events.filter((e) => e.event === event);

  it('picks, reviews and commits a chosen file', async () => {
    await host.answer_dialogs(['cancel', 'uri https://example.com/cards.csv', `path ${join(outside, 'animals.csv')}`]);
    expect(await host.invoke('pick_import')).toEqual({ ok: true, value: null });
    expect(await host.invoke('pick_import')).toMatchObject({
      ok: false,
      error: { code: 'invalid', message: 'Choose a local file.' },
    });
    const picked = await host.invoke('pick_import');
    expect(picked).toMatchObject({ ok: true, value: { revision: 1, target: null, added: 2 } });
    const dialog = { kind: 'open', title: 'Import cards', filter: 'Cards and text', default_name: '' };
    expect(await host.dialogs()).toEqual(
      Array(3).fill({ ...dialog, extensions: ['json', 'csv', 'tsv', 'txt'] }),
    );

    const { handle } = picked.value as { handle: string };
    const committed = await host.invoke('commit_import', { handle, revision: 1 });
    expect(committed).toMatchObject({ ok: true, value: { deck: { title: 'animals', cards: 2 }, added: 2 } });
    expect(Object.keys(committed.value as object)).toEqual(['deck', 'added', 'problems']);
    await expect.poll(() => named('library-changed').length).toBeGreaterThan(0);
  });

  it('imports one dropped file and refuses a drop of two items', async () => {
    await host.drop([join(outside, 'animals.csv'), 'https://example.com/cards.csv']);
    await expect.poll(() => named('import-drop-failed').length).toBe(1);
    expect(named('import-drop-failed')[0].payload).toEqual({
      code: 'invalid',
      message: 'Drop one deck or text file at a time.',
      problems: [],
    });

    await host.drop([join(outside, 'more.csv')]);
    await expect.poll(() => named('import-dropped').length).toBe(1);
    expect(named('import-dropped')[0].payload).toMatchObject({ revision: 1, target: null, added: 1 });
  });

  it('answers the folder dialog from the same queue', async () => {
    await host.answer_dialogs([`path ${outside}`]);
    expect(await host.invoke('pick_folder')).toEqual({ ok: true, value: outside });
    const dialogs = await host.dialogs();
    expect(dialogs[dialogs.length - 1]).toMatchObject({ kind: 'folder', title: 'Library folder' });
  });
});
