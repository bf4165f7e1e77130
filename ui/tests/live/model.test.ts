import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { liveText } from '../../src/live/live_text';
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

  describe('typing into a field while the card is offline', () => {
    const LEAF = '90000000-0000-4000-8000-000000000000';

    /** Binds a text area to the card's front text and answers a way to change it as the learner would. */
    function bind(model: LiveCardModel, root: string) {
      const control = document.body.appendChild(document.createElement('textarea'));
      const action = liveText(control, model.field(root, 'text'));
      const attempt = (added: string, inputType: string) => {
        control.value = `${control.value}${added}`;
        control.dispatchEvent(new InputEvent('input', { inputType }));
      };
      // Backspace takes the character before the caret, here always one of `width` units.
      const backspace = (width: number) => {
        const caret = control.selectionStart;
        control.value = control.value.slice(0, caret - width) + control.value.slice(caret);
        control.dispatchEvent(new InputEvent('input', { inputType: 'deleteContentBackward' }));
      };
      return { control, attempt, backspace, unbind: () => (action.destroy(), control.remove()) };
    }

    async function goOffline(w: Awaited<ReturnType<typeof setUp>>['w'], card: Awaited<ReturnType<typeof setUp>>['card']) {
      w.service.dropAll(true);
      await until(card, (s) => s.status.state === 'waiting');
    }

    async function offlineCard(text = 'hund') {
      const set = await setUp();
      set.w.service.document(DOC).registry.rows[set.root].text.text = LEAF;
      set.w.service.edit(DOC, (d) => d.getText(LEAF).insert(0, text));
      await until(set.card, () => set.model.projected?.text === text);
      await goOffline(set.w, set.card);
      return set;
    }

    it('keeps one draft holding the newest of 300 keystrokes', async () => {
      const { w, card, root, model } = await offlineCard();
      const { control, attempt, unbind } = bind(model, root);
      const letter = (i: number) => String.fromCharCode(97 + (i % 26));
      for (let i = 0; i < 300; i++) attempt(letter(i), 'insertText');
      expect(control.value).toBe('hund');
      const last = `hund${letter(299)}`;
      const kept = await until(card, (s) => s.drafts.length === 1 && s.drafts[0].text === last && w.store.draftRecords.length === 1);
      expect(kept.status.state).toBe('waiting');
      expect(w.store.draftRecords.map((d) => d.text)).toEqual([last]);
      unbind();
    });

    // Each Backspace is put back, its caret left where the deleted character was, so the next one
    // takes the character before: three emoji alike give three attempts alike.
    it('keeps one draft for three Backspaces over emoji of people joined into one, not three alike', async () => {
      const coder = '\u{1F469}\u200D\u{1F4BB}';
      const { w, card, root, model } = await offlineCard(`hund${coder.repeat(3)}`);
      const { control, backspace, unbind } = bind(model, root);
      control.setSelectionRange(control.value.length, control.value.length);
      for (let i = 0; i < 3; i++) backspace(coder.length);
      const left = `hund${coder.repeat(2)}`;
      await until(card, (s) => s.drafts.some((draft) => draft.text === left));
      await vi.advanceTimersByTimeAsync(1000);
      expect(w.store.draftRecords.map((d) => d.text)).toEqual([left]);
      unbind();
    });

    it('keeps a paste beside what was typed, and typing after the card was editable again beside both', async () => {
      const { w, card, root, model } = await offlineCard();
      const first = bind(model, root);
      first.attempt('x', 'insertText');
      first.attempt('y', 'insertText');
      first.attempt(' pasted', 'insertFromPaste');
      await until(card, () => w.store.draftRecords.length === 2);
      expect(w.store.draftRecords.map((d) => d.text).sort()).toEqual(['hund pasted', 'hundy']);
      first.unbind();
      w.service.offline = false;
      await until(card, isLive);
      await goOffline(w, card);
      const second = bind(model, root);
      second.attempt('z', 'insertText');
      await until(card, () => w.store.draftRecords.length === 3);
      expect(w.store.draftRecords.map((d) => d.text).sort()).toEqual(['hund pasted', 'hundy', 'hundz']);
      second.unbind();
    });
  });
});
