import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LiveFields, PendingField, initialText, type EnsureField } from '../../src/live/fields';
import { RegistryError, projectCard, readRegistry } from '../../src/live/registry';
import { LIVE_TEXT_KEYS, statusText, troubleText } from '../../src/live/status';
import { LOCALES, messages } from '../../src/lib/i18n/catalog';
import { DOC, LEAF_A, isLive, page, until, world } from './live_kit';
import { live_snapshot } from '../fake_live_card';

const ROOT = '10000000-0000-4000-8000-000000000000';
const EX = '20000000-0000-4000-8000-000000000000';
const LEAF_TEXT = '30000000-0000-4000-8000-000000000000';
const LEAF_EN = '40000000-0000-4000-8000-000000000000';
const LEAF_EX = '50000000-0000-4000-8000-000000000000';

function sample(kind = 'word'): any {
  return {
    version: 1,
    root: ROOT,
    rows: {
      [ROOT]: {
        id: ROOT,
        kind: 'Card',
        state: 'published',
        removed: false,
        order: ['id', 'kind', 'text', 'meaning', 'pos', 'note', 'examples', 'tags'],
        text: { text: LEAF_TEXT, note: '60000000-0000-4000-8000-000000000000' },
        localized: { meaning: { en: LEAF_EN } },
        lists: { examples: { ids: [EX], present: false }, forms: { ids: [], present: true } },
        values: { id: 'dog', kind, pos: 'noun', note: null, tags: ['animals'] },
      },
      [EX]: {
        id: EX,
        kind: 'Example',
        state: 'published',
        removed: false,
        order: ['text'],
        text: { text: LEAF_EX },
        localized: {},
        lists: {},
        values: {},
      },
    },
  };
}

describe('reading the registry', () => {
  const bad: Array<[string, (r: any) => unknown]> = [
    ['the registry', () => [1]],
    ['its version', (r) => ({ ...r, version: 2 })],
    ['its rows', (r) => ({ ...r, rows: null })],
    ['a row', (r) => ((r.rows[EX] = 'x'), r)],
    [`row ${EX}`, (r) => ((r.rows[EX].id = ROOT), r)],
    [`row ${EX}'s kind`, (r) => ((r.rows[EX].kind = 'Sentence'), r)],
    [`row ${EX}'s state`, (r) => ((r.rows[EX].state = 'draft'), r)],
    [`row ${EX}'s removal`, (r) => ((r.rows[EX].removed = 'no'), r)],
    [`row ${EX}'s purge`, (r) => ((r.rows[EX].purged = false), r)],
    [`row ${EX}'s order`, (r) => ((r.rows[EX].order = ['Text']), r)],
    [`row ${EX}'s text`, (r) => ((r.rows[EX].text = []), r)],
    [`row ${EX}'s text`, (r) => ((r.rows[EX].text = { text: 'not-a-uuid' }), r)],
    [`row ${ROOT}'s translations`, (r) => ((r.rows[ROOT].localized = 3), r)],
    [`row ${ROOT}'s meaning`, (r) => ((r.rows[ROOT].localized.meaning = { 'e n': LEAF_EN }), r)],
    [`row ${ROOT}'s lists`, (r) => ((r.rows[ROOT].lists = null), r)],
    [`row ${ROOT}'s examples`, (r) => ((r.rows[ROOT].lists.examples.ids = ['70000000-0000-4000-8000-000000000000']), r)],
    [`row ${ROOT}'s forms`, (r) => ((r.rows[ROOT].lists.forms.present = 1), r)],
    [`row ${ROOT}'s values`, (r) => ((r.rows[ROOT].values = []), r)],
    ['its root', (r) => ({ ...r, root: EX })],
  ];
  it.each(bad)('names %s', (what, spoil) => {
    expect(() => readRegistry(spoil(sample()))).toThrow(new RegistryError(what));
    expect(new RegistryError(what).message).toBe(`The card's structure couldn't be read: ${what}.`);
  });

  it('accepts a well-formed registry', () => {
    expect(readRegistry(sample()).root).toBe(ROOT);
  });
});

describe('projecting the card', () => {
  const texts: Record<string, string> = { [LEAF_TEXT]: '  dog\u00a0', [LEAF_EN]: 'cafe\u0301', [LEAF_EX]: 'A dog.' };
  const textOf = (leaf: string) => texts[leaf] ?? '';

  it('lays the trimmed, NFC texts over the values in the row order', () => {
    expect(projectCard(readRegistry(sample()), textOf)).toEqual({
      id: 'dog',
      kind: 'word',
      text: 'dog',
      meaning: { en: 'café' },
      pos: 'noun',
      note: null,
      examples: [{ text: 'A dog.' }],
      tags: ['animals'],
    });
  });

  it('projects a basic root without word-card fields and leaves out removed rows and absent lists', () => {
    const registry = sample('basic');
    expect(projectCard(readRegistry(registry), textOf)).toEqual({
      id: 'dog',
      kind: 'basic',
      text: 'dog',
      meaning: { en: 'café' },
      note: null,
      tags: ['animals'],
    });
    const word = sample();
    word.rows[EX].removed = true;
    word.rows[ROOT].order.push('forms');
    const projected = projectCard(readRegistry(word), textOf)!;
    expect(projected.examples).toBeUndefined();
    expect(projected.forms).toEqual([]);
  });
});

describe('status texts', () => {
  const snap = live_snapshot;
  const live_en = messages('en').sharing;
  it.each([
    [snap({}), 0, 'Saved'],
    [snap({ pending: 2 }), 2, 'Saved'],
    [snap({ pending: 2 }), 1, 'Saving…'],
    [snap({ unsent: 1 }), 0, 'Saving…'],
    [snap({ status: { state: 'waiting', reason: 'offline' } }), 0, 'Offline. You can edit again once you’re back; what you wrote is kept on this PC.'],
    [snap({ status: { state: 'ended', reason: 'replica-limit' } }), 0, 'This card can’t be edited here right now. Close it and open it again.'],
    [snap({ status: { state: 'blocked', reason: 'drafts-full' } }), 0, 'Too much kept text on this PC. Put back or let go of some below.'],
    [snap({ status: { state: 'closed' } }), 0, ''],
    [null, 0, 'Opening…'],
  ])('%#: %s', (snapshot, refused, text) => {
    expect(statusText(live_en, snapshot, refused)).toBe(text);
  });

  it.each([
    [{ kind: 'not-made' as const }, 'That didn’t go through. Try again.'],
    [{ kind: 'refused' as const, code: 'LANGUAGE_LIMIT' }, 'A deck can have up to 16 answer languages.'],
    [{ kind: 'refused' as const, code: 'DOCUMENT_LIMIT' }, 'The deck has reached its size limit.'],
    [{ kind: 'refused' as const, code: 'LIST_LIMIT' }, 'This card has as many examples as it can.'],
    [{ kind: 'refused' as const, code: 'OWNER_ONLY' }, 'That change couldn’t be made.'],
  ])('trouble %o', (trouble, text) => {
    expect(troubleText(live_en, trouble)).toBe(text);
  });

  it('reads every live text from the one sharing table of each language', () => {
    for (const locale of LOCALES) {
      const table = messages(locale).sharing as unknown as Record<string, unknown>;
      for (const key of LIVE_TEXT_KEYS) {
        expect(typeof table[key], `${locale} ${key}`).toBe('string');
        expect((table[key] as string).length, `${locale} ${key}`).toBeGreaterThan(0);
      }
    }
  });

  it('says in the editor what the deck page says', () => {
    const german = messages('de').sharing;
    expect(statusText(german, snap({ status: { state: 'blocked', reason: 'drafts-full' } }))).toBe(german.appLiveDraftsFull);
    expect(troubleText(german, { kind: 'not-made' })).toBe(german.liveChangeAgain);
  });
});

describe('pending fields', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function liveCard() {
    const w = world();
    const p = await page(w);
    const card = p.open();
    await until(card, (s) => isLive(s) && s.meta !== null);
    const root = w.service.document(DOC).registry.root as string;
    return { w, card, root };
  }

  it('keeps the first 2000 code points, counted after NFC', () => {
    const astral = '😀'.repeat(2100);
    expect([...initialText(astral)]).toHaveLength(2000);
    expect(initialText('e\u0301'.repeat(1500))).toBe('e\u0301'.repeat(1000));
  });

  it('makes a missing field, then moves the waiting text into it', async () => {
    const { w, card, root } = await liveCard();
    const command: EnsureField = { type: 'ensure_field', row: root, field: 'text' };
    const field = new PendingField(card, command, '', null, () => false);
    field.scratch.insert(0, 'typed early');
    await until(card, () => field.state.kind === 'made');
    expect(card.pendingFor({ row: root, field: 'text' })?.text).toBe('typed early');
    const leaf = await field.commit();
    await until(card, (s) => s.unsent === 0 && s.saving === 0 && s.pending === 0);
    expect(w.service.text(DOC, leaf!)).toBe('typed early');
  });

  it('sends write_language with the first 2000 code points for a new answer language', async () => {
    const { w, card, root } = await liveCard();
    const command: EnsureField = { type: 'ensure_field', row: root, field: 'meaning', language: 'eo' };
    const long = '🌍'.repeat(2500);
    const field = new PendingField(card, command, long, { name: 'Esperanto' }, () => false);
    await until(card, () => field.state.kind === 'made');
    const sent = w.service.frames.find((f) => f.action === 'command')!;
    expect(sent.command).toEqual({
      type: 'write_language',
      row: root,
      field: 'meaning',
      language: 'eo',
      initial: '🌍'.repeat(2000),
      definition: { name: 'Esperanto' },
    });
    expect(field.joined).toBe(true);
    await field.commit();
    await until(card, (s) => s.unsent === 0 && s.saving === 0 && s.pending === 0);
    expect(w.service.text(DOC, (field.state as { leaf: string }).leaf)).toBe(long);
  });

  it("ends made with the other leaf after FIELD_CHANGED and keeps the learner's text as a conflict draft", async () => {
    const { w, card, root } = await liveCard();
    const theirs = '80000000-0000-4000-8000-000000000000';
    w.service.hook = (frame) => {
      if (frame.action !== 'command') return;
      w.service.hook = null;
      const entry = w.service.document(DOC);
      entry.registry.rows[root].localized.meaning = { eo: theirs };
      entry.structureRevision++;
    };
    const command: EnsureField = { type: 'ensure_field', row: root, field: 'meaning', language: 'eo' };
    const field = new PendingField(card, command, 'mine', { name: 'Esperanto' }, () => false);
    await until(card, () => w.service.frames.some((f) => f.action === 'command') && field.state.kind === 'making');
    await vi.advanceTimersByTimeAsync(100);
    w.service.edit(DOC, (d) => d.getText(theirs).insert(0, 'theirs'));
    await until(card, () => field.state.kind === 'made');
    expect(field.state).toEqual({ kind: 'made', leaf: theirs });
    await field.commit();
    const done = await until(card, (s) => s.drafts.length === 1 && s.pending === 0);
    expect(done.drafts[0]).toMatchObject({ leaf: theirs, text: 'mine', base: '', server: 'theirs', reason: 'conflict' });
  });

  it('tries a stale command again only when the structure revision moves', async () => {
    const { w, card, root } = await liveCard();
    w.service.hook = (frame, socket) => {
      if (frame.action !== 'command') return;
      socket.push({ id: frame.id, ok: false, error: { code: 'REVISION_CHANGED' } });
      return true;
    };
    const field = new PendingField(card, { type: 'ensure_field', row: root, field: 'note' }, 'x', null, () => false);
    await vi.advanceTimersByTimeAsync(5000);
    for (let i = 0; i < 3; i++) w.service.edit(DOC, (d) => d.getText('other').insert(0, 'y'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(w.service.frames.filter((f) => f.action === 'command')).toHaveLength(1);
    w.service.document(DOC).structureRevision++;
    w.service.edit(DOC, (d) => d.getText('other').insert(0, 'z'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(w.service.frames.filter((f) => f.action === 'command')).toHaveLength(2);
    expect(field.state.kind).toBe('making');
  });
});

describe('live fields', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function setUp(keep: ((...args: unknown[]) => Promise<boolean>) | null = null) {
    const w = world();
    const p = await page(w);
    const card = p.open();
    await until(card, (s) => isLive(s) && s.meta !== null);
    const root = w.service.document(DOC).registry.root as string;
    const fields = new LiveFields(card, keep);
    return { w, p, card, root, fields };
  }

  it('gives a field without a leaf a scratch that becomes the shared text once made', async () => {
    const { w, card, root, fields } = await setUp();
    const field = { row: root, field: 'note' };
    const first = fields.text(field, null);
    expect(first.readonly).toBe(false);
    first.text.insert(0, 'early');
    await until(card, () => fields.state(field)?.kind === 'made');
    const leaf = (fields.state(field) as { leaf: string }).leaf;
    await until(card, (s) => s.pending === 0 && s.unsent === 0 && s.saving === 0);
    expect(fields.text(field, leaf).text).toBe(card.text(leaf));
    expect(w.service.text(DOC, leaf)).toBe('early');
  });

  it('answers the shared text for a field with a leaf, and drops an untouched entry once the leaf appears', async () => {
    const { card, root, fields } = await setUp();
    const field = { row: root, field: 'text' };
    const scratch = fields.text(field, null).text;
    expect(fields.text(field, LEAF_A).text).toBe(card.text(LEAF_A));
    expect(fields.text(field, LEAF_A).text).not.toBe(scratch);
  });

  it('keeps what is typed into a read-only field', async () => {
    const { card, root, fields } = await setUp();
    card.text(LEAF_A).insert(0, 'current');
    fields.withheld({ row: root, field: 'text' }, LEAF_A, 'typed while read-only');
    const done = await until(card, (s) => s.drafts.length === 1);
    expect(done.drafts[0]).toMatchObject({ leaf: LEAF_A, text: 'typed while read-only', base: 'current', reason: 'withheld' });
  });

  it.each([
    [true, true],
    [false, false],
  ])('commits a kept language joined through the field only when keeping it answers %s', async (answer, moved) => {
    const calls: unknown[][] = [];
    const { card, root, fields } = await setUp(async (...args) => {
      calls.push(args);
      return answer;
    });
    fields.addLanguage('eo', { name: 'Esperanto' });
    fields.keepLanguageFlag('eo', true);
    const field = { row: root, field: 'meaning', language: 'eo' };
    fields.text(field, null).text.insert(0, 'saluton');
    await until(card, () => fields.state(field)?.kind === 'made' && calls.length === 1);
    await vi.advanceTimersByTimeAsync(500);
    expect(calls).toEqual([[card.account, 'eo', { name: 'Esperanto' }]]);
    expect(card.pendingFor(field) === null).toBe(moved);
  });

  it('names the kept custom languages from their definitions', async () => {
    const { fields } = await setUp();
    fields.addLanguage('x-fw-1', { name: 'Klingon' });
    fields.addLanguage('fr', null);
    fields.addLanguage('x-fw-2', { name: 'Quenya' });
    fields.keepLanguageFlag('x-fw-1', true);
    fields.keepLanguageFlag('fr', true);
    expect(fields.keptNames()).toEqual({ 'x-fw-1': 'Klingon' });
    fields.keepLanguageFlag('x-fw-1', false);
    expect(fields.keptNames()).toEqual({});
  });

  it('remakes its fields from the pending values after a rebuild', async () => {
    const { w, card, root, fields } = await setUp();
    const field = { row: root, field: 'note' };
    w.service.hook = (frame) => frame.action === 'command';
    fields.text(field, null).text.insert(0, 'waiting');
    await until(card, (s) => s.pending === 1 && s.saving === 0);
    w.service.hook = null;
    w.service.refuseNext('send', 'INVALID_UPDATE');
    card.text(LEAF_A).insert(0, 'x');
    await until(card, (s) => s.epoch === 1 && isLive(s));
    const again = fields.text(field, null);
    expect(again.text.toString()).toBe('waiting');
  });
});
