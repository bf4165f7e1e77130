import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LiveCardModel } from '../../src/live/model.svelte';
import { DOC, isLive, page, settle, until, world } from './live_kit';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function setUp() {
  const w = world();
  const p = await page(w);
  const card = p.open();
  await until(card, (s) => isLive(s) && s.meta !== null);
  const entry = w.service.document(DOC);
  return { w, card, entry, root: entry.registry.root as string, model: new LiveCardModel(card) };
}

describe('live card model', () => {
  it('returns a refused choice to the registry value and shows the refusal', async () => {
    const { w, model } = await setUp();
    w.service.hook = (frame, socket) => {
      if (frame.action !== 'command') return;
      socket.push({ id: frame.id, ok: false, error: { code: 'INVALID_CHOICE' } });
      return true;
    };
    const choosing = model.choose('reverse', true);
    expect(model.value('reverse')).toBe(true);
    expect(model.projected?.reverse).toBe(true);
    await settle(choosing);
    expect(model.value('reverse')).toBeUndefined();
    expect(model.trouble).toEqual({ kind: 'refused', code: 'INVALID_CHOICE' });
  });

  it('projects the live texts with the defaults and places rows', async () => {
    const { w, card, root, model } = await setUp();
    const leaf = '90000000-0000-4000-8000-000000000000';
    w.service.document(DOC).registry.rows[root].text.text = leaf;
    w.service.edit(DOC, (d) => d.getText(leaf).insert(0, '  hund '));
    await until(card, () => model.projected?.text === 'hund');
    expect(model.projected).toEqual({ text: 'hund', meaning: {} });
    expect(model.where(root)).toBe('card');
    expect(model.where('nope')).toBeNull();
    expect(model.leafOf(leaf)).toEqual({ row: root, field: 'text', language: null });
  });

  it('shows no live fields when the registry cannot be read', async () => {
    const { w, card, model } = await setUp();
    w.service.document(DOC).registry.version = 2;
    const before = model.changes;
    w.service.edit(DOC, (d) => d.getText('x').insert(0, 'x'));
    await until(card, () => model.changes > before && model.registry === null);
    expect([model.root, model.projected]).toEqual([null, null]);
    model.dispose();
  });
});
