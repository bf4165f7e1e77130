import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as Y from 'yjs';
import { encodeBase64 } from '../../src/live/values';
import { LiveEditor } from '../../src/live/editor';
import { LiveSession } from '../../src/live/session';
import { StoreFailed } from '../../src/live/store';
import { ACCOUNT, DOC, LEAF_A, LEAF_B, isLive, page, settle, settledLive, type, until, world } from './live_kit';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('opening and sending', () => {
  it('stores a new record before connecting, then sends what is typed after storing it', async () => {
    const w = world();
    let recordAtAcquire: unknown = 'not asked';
    w.service.hook = (frame) => {
      if (frame.action === 'acquire' && recordAtAcquire === 'not asked') {
        const stored = [...w.store.records.values()][0];
        recordAtAcquire = stored && { generation: stored.generation, replica: stored.replica };
      }
    };
    const p = await page(w);
    const card = p.open();
    await until(card, isLive);
    expect(recordAtAcquire).toEqual({ generation: null, replica: null });
    type(card, LEAF_A, 'hello');
    await until(card, settledLive);
    expect(w.service.text(DOC, LEAF_A)).toBe('hello');
    const calls = w.store.calls;
    expect(calls.indexOf('append')).toBeLessThan(calls.indexOf('acknowledge'));
    expect(w.store.rows.every((r) => r.revision !== null)).toBe(true);
  });

  it('keeps what was typed offline and sends it after the next connect', async () => {
    const w = world();
    const p = await page(w);
    const card = p.open();
    await until(card, isLive);
    w.service.dropAll(true);
    await until(card, (s) => s.status.state === 'waiting');
    expect(card.snapshot.status).toEqual({ state: 'waiting', reason: 'offline' });
    expect(card.snapshot.editable).toBe(false);
    w.service.offline = false;
    await until(card, isLive);
    type(card, LEAF_A, 'back');
    await until(card, settledLive);
    expect(w.service.text(DOC, LEAF_A)).toBe('back');
  });

  it('applies pushes from others and compacts remote rows into the base', async () => {
    const w = world();
    const p = await page(w, { compactRows: 4 });
    const card = p.open();
    await until(card, isLive);
    for (const letter of 'abcde') w.service.edit(DOC, (d) => d.getText(LEAF_A).insert(0, letter));
    await until(card, () => card.text(LEAF_A).toString() === 'edcba');
    await until(card, () => w.store.calls.includes('compact'));
    const record = [...w.store.records.values()][0];
    const rebuilt = new Y.Doc();
    Y.applyUpdate(rebuilt, record.base);
    for (const row of w.store.rows) Y.applyUpdate(rebuilt, row.bytes);
    expect(rebuilt.getText(LEAF_A).toString()).toBe('edcba');
    expect(w.store.rows.length).toBeLessThan(4);
  });
});

describe('early pushes', () => {
  it.each([
    [1, 'live'],
    [3, 'waiting'],
  ])('with %i overflowing states the card ends %s', async (overflowingStates, state) => {
    const w = world();
    let states = 0;
    w.service.hook = (frame, socket) => {
      if (frame.action !== 'state' || ++states > overflowingStates) return;
      const entry = w.service.document(DOC);
      for (let i = 0; i < 65; i++) {
        const other = new Y.Doc();
        other.clientID = 500 + i;
        other.getText(LEAF_B).insert(0, 'x');
        socket.push({
          event: 'update',
          document: DOC,
          generation: entry.generation,
          revision: '1',
          structureRevision: '1',
          update: encodeBase64(Y.encodeStateAsUpdate(other)),
          draft: false,
        });
      }
    };
    const p = await page(w);
    const card = p.open();
    const shown = await until(card, (s) => s.status.state !== 'opening' && s.status.state !== 'rebuilding');
    expect(shown.status.state).toBe(state);
    if (state === 'waiting') expect(shown.status).toEqual({ state: 'waiting', reason: 'busy' });
    else expect(states).toBe(2);
  });
});

describe('refusals and rebuilding', () => {
  it('resends a missing prefix once as a prefix batch', async () => {
    const w = world();
    const p = await page(w);
    const card = p.open();
    await until(card, isLive);
    w.service.refuseNext('send', 'MISSING_PREFIX');
    type(card, LEAF_A, 'abc');
    await until(card, settledLive);
    const sends = w.service.frames.filter((f) => f.action === 'send');
    expect(sends).toHaveLength(2);
    expect(sends[0].operation).not.toBe(sends[1].operation);
    expect(card.snapshot.epoch).toBe(0);
    expect(w.service.text(DOC, LEAF_A)).toBe('abc');
  });

  it('rebuilds after a second missing prefix and puts the text back by itself', async () => {
    const w = world();
    const p = await page(w);
    const card = p.open();
    await until(card, isLive);
    w.service.refuseNext('send', 'MISSING_PREFIX');
    w.service.refuseNext('send', 'MISSING_PREFIX');
    type(card, LEAF_A, 'abc');
    await until(card, (s) => settledLive(s) && s.epoch === 1 && s.drafts.length === 0);
    expect(w.service.text(DOC, LEAF_A)).toBe('abc');
    expect(w.service.frames.some((f) => f.action === 'retire')).toBe(true);
  });

  it('after a generation change puts back an automatic draft and keeps a conflict draft', async () => {
    const w = world();
    w.service.edit(DOC, (d) => {
      d.getText(LEAF_A).insert(0, 'one');
      d.getText(LEAF_B).insert(0, 'two');
    });
    const p = await page(w);
    const card = p.open();
    await until(card, (s) => isLive(s) && card.text(LEAF_B).toString() === 'two');
    w.service.dropAll(true);
    await until(card, (s) => s.status.state === 'waiting');
    type(card, LEAF_A, ' mine');
    type(card, LEAF_B, ' mine');
    w.service.moveGeneration(DOC);
    w.service.edit(DOC, (d) => d.getText(LEAF_B).insert(0, 'their '));
    w.service.offline = false;
    const done = await until(card, (s) => settledLive(s) && s.epoch === 1);
    expect(w.service.text(DOC, LEAF_A)).toBe('one mine');
    expect(w.service.text(DOC, LEAF_B)).toBe('their two');
    expect(done.drafts).toEqual([
      expect.objectContaining({ leaf: LEAF_B, text: 'two mine', base: 'two', server: 'their two', reason: 'conflict', automatic: false }),
    ]);
    expect(card.applyDraft(done.drafts[0].id)).toBe(true);
    await until(card, (s) => settledLive(s) && s.drafts.length === 0);
    expect(w.service.text(DOC, LEAF_B)).toBe('two mine');
  });

  it('finishes an interrupted rebuild at the next open', async () => {
    const w = world();
    const p = await page(w);
    const card = p.open();
    await until(card, isLive);
    w.service.refuseNext('send', 'INVALID_UPDATE');
    w.service.hook = (frame) => {
      if (frame.action === 'acquire') {
        w.service.hook = null;
        w.service.dropAll(true);
        return true;
      }
    };
    type(card, LEAF_A, 'keep me');
    await until(card, (s) => s.status.state === 'waiting');
    const stored = [...w.store.records.values()][0];
    expect(stored.recovery).toMatchObject({ why: 'refused', code: 'INVALID_UPDATE' });
    await card.close();
    p.transport.close();
    p.held.release();
    await vi.advanceTimersByTimeAsync(0);
    w.service.offline = false;
    const again = await page(w);
    const reopened = again.open();
    const done = await until(reopened, (s) => settledLive(s) && s.epoch === 1);
    expect([...w.store.records.values()][0].recovery).toBeUndefined();
    expect(done.drafts).toEqual([]);
    expect(w.service.text(DOC, LEAF_A)).toBe('keep me');
  });
});

describe('commands', () => {
  const ensure = (row: string) => ({ type: 'command' as const, command: { type: 'ensure_field', row, field: 'text' } });

  it('commits against the current structure revision and answers stale when it moved', async () => {
    const w = world();
    const p = await page(w);
    const card = p.open();
    const live = await until(card, (s) => isLive(s) && s.meta !== null);
    const root = w.service.document(DOC).registry.root as string;
    expect(await settle(card.command(ensure(root), '0'))).toEqual({ status: 'stale' });
    const committed = await settle(card.command(ensure(root), live.meta!.structureRevision));
    expect(committed).toMatchObject({ status: 'committed', changed: true, leaf: expect.any(String) });
    expect(w.store.commandRecords.size).toBe(0);
  });

  it('answers unresolved when the command had been sent before, and busy while one is queued', async () => {
    const w = world();
    const p = await page(w);
    const card = p.open();
    await until(card, (s) => isLive(s) && s.meta !== null);
    const root = w.service.document(DOC).registry.root as string;
    let first = true;
    w.service.hook = (frame) => {
      if (frame.action === 'command' && first) {
        first = false;
        w.service.dropAll();
        return true;
      }
    };
    const result = card.command(ensure(root), '0');
    expect(await card.command(ensure(root), '0')).toEqual({ status: 'not-taken', reason: 'busy' });
    expect(await settle(result)).toEqual({ status: 'unresolved' });
  });

  it('settles a stored command loaded at start and sends it before nothing else', async () => {
    const w = world();
    const p = await page(w);
    const card = p.open();
    const live = await until(card, (s) => isLive(s) && s.meta !== null);
    await card.close();
    const record = [...w.store.records.values()][0];
    const root = w.service.document(DOC).registry.root as string;
    await w.store.addCommand(record, {
      operation: '12345678-1234-4234-8234-123456789abc',
      generation: record.generation!,
      base: live.meta!.structureRevision,
      intent: ensure(root),
    });
    p.transport.close();
    p.held.release();
    await vi.advanceTimersByTimeAsync(0);
    const again = await page(w);
    expect(again.held.record.id).toBe(p.held.record.id);
    const reopened = again.open();
    await until(reopened, settledLive);
    expect(w.store.commandRecords.size).toBe(0);
    expect(w.service.document(DOC).registry.rows[root].text.text).toEqual(expect.any(String));
  });
});

describe('sessions of one account', () => {
  it('gives two pages different instances that write as different replicas', async () => {
    const w = world();
    const one = await page(w);
    const two = await page(w);
    expect(one.held.record.id).not.toBe(two.held.record.id);
    const a = one.open();
    const b = two.open();
    await until(a, isLive);
    await until(b, isLive);
    type(a, LEAF_A, 'from a ');
    await until(b, () => b.text(LEAF_A).toString() === 'from a ');
    type(b, LEAF_A, 'from b');
    await until(a, () => a.text(LEAF_A).toString() === 'from a from b');
    expect(a.doc.clientID).not.toBe(b.doc.clientID);
    expect(ACCOUNT).toBe(one.held.record.account);
  });
});

describe('session and editor', () => {
  it('stops every card, closes the client with 1000 and gives the instance lock back', async () => {
    const w = world();
    const session = await LiveSession.start({ account: ACCOUNT, store: w.store, open: w.service.open, locks: w.locks });
    const card = await session.open(DOC);
    expect(await session.open(DOC)).toBe(card);
    await until(card, isLive);
    type(card, LEAF_A, 'saved');
    await until(card, settledLive);
    await settle(session.stop());
    expect(card.snapshot.status).toEqual({ state: 'closed' });
    expect(w.service.sockets.at(-1)?.closedWith).toEqual({ code: 1000, reason: 'closed' });
    expect(w.locks.held.size).toBe(0);
    await expect(session.open(DOC)).rejects.toThrow(`The live session of ${ACCOUNT} has stopped.`);
    await session.assertDurable();
  });

  it('shows one card at a time and is refused for good when the session cannot start', async () => {
    const w = world();
    const editor = new LiveEditor(() =>
      LiveSession.start({ account: ACCOUNT, store: w.store, open: w.service.open, locks: w.locks }),
    );
    const first = await settle(editor.show(DOC));
    expect(editor.shown).toBe(first);
    expect(await settle(editor.show(DOC))).toBe(first);
    const second = await settle(editor.show('deck-1/card-2'));
    expect(second).not.toBe(first);
    await until(first!, (s) => s.status.state === 'closed');
    await settle(editor.dispose());
    expect(second!.snapshot.status.state).toBe('closed');

    const refused = new LiveEditor(() =>
      LiveSession.start({ account: ACCOUNT, store: w.store, open: w.service.open, locks: null }),
    );
    expect(await refused.show(DOC)).toBeNull();
    expect(refused.refused).toBe(true);
  });

  it('reports a card whose writes failed when checked for durability', async () => {
    const w = world();
    const session = await LiveSession.start({ account: ACCOUNT, store: w.store, open: w.service.open, locks: w.locks });
    const card = await session.open(DOC);
    await until(card, isLive);
    w.store.failures.set('append', new StoreFailed('storage', 'Changes could not be saved on this device.'));
    type(card, LEAF_A, 'lost?');
    await until(card, (s) => s.status.state === 'blocked');
    expect(card.snapshot.status).toEqual({ state: 'blocked', reason: 'storage' });
    await settle(session.stop());
    await expect(session.assertDurable()).rejects.toThrow('Shared edits could not be saved on this device.');
  });
});

describe('the lease', () => {
  it.each([
    [null, 'live', 0],
    ['LEASE_HELD', 'waiting', 0],
    ['REPLICA_RETIRED', 'live', 1],
  ])('renewal answered %s leaves the card %s after %i rebuilds', async (code, state, epoch) => {
    const w = world();
    const p = await page(w);
    const card = p.open();
    await until(card, isLive);
    const acquires = () => w.service.frames.filter((f) => f.action === 'acquire');
    const before = acquires().length;
    if (code) w.service.refuseNext('acquire', code);
    await vi.advanceTimersByTimeAsync(10000);
    expect(acquires()[before]).toMatchObject({ lease: expect.stringMatching(/^lease-/) });
    const done = await until(card, (s) => s.status.state === state && s.epoch === epoch);
    if (state === 'waiting') expect(done.status).toEqual({ state: 'waiting', reason: 'elsewhere' });
  });

  it('drops the lease and waits offline on a push of another generation', async () => {
    const w = world();
    const p = await page(w);
    const card = p.open();
    await until(card, isLive);
    card.receive(new Uint8Array([0, 0]), '99999999-9999-4999-8999-999999999999');
    expect(card.snapshot.status).toEqual({ state: 'waiting', reason: 'offline' });
    await until(card, isLive);
  });

  it('rebuilds when a push carries changes under its own replica number', async () => {
    const w = world();
    const p = await page(w);
    const card = p.open();
    await until(card, isLive);
    const twin = new Y.Doc();
    twin.clientID = card.doc.clientID;
    twin.getText(LEAF_A).insert(0, 'twin');
    card.receive(Y.encodeStateAsUpdate(twin), w.service.document(DOC).generation);
    expect(card.doc.clientID).not.toBe(twin.clientID);
    await until(card, (s) => isLive(s) && s.epoch === 1);
  });
});
