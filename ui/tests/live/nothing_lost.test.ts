// Random editing against a service that drops connections, refuses changes and moves documents to
// new generations: every text the learner typed must end in the service's document or a draft.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { seeded } from './fake_socket';
import { DOC, LEAF_A, LEAF_B, page, until, world } from './live_kit';

const LEAVES = [LEAF_A, LEAF_B, 'cccccccc-cccc-4ccc-8ccc-cccccccccccc'];

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('nothing typed is lost', () => {
  it.each([[1], [2], [3], [4]])('with seed %i', async (seed) => {
    const random = seeded(seed);
    const pick = <T>(items: readonly T[]) => items[Math.floor(random() * items.length)];
    const w = world(seed);
    const p = await page(w, { compactRows: 8 });
    const card = p.open();
    const typed: string[] = [];
    for (let step = 0; step < 150; step++) {
      const roll = random();
      if (roll < 0.55) {
        if (card.snapshot.editable) {
          const token = `<${seed}.${step}>`;
          const text = card.text(pick(LEAVES));
          // between tokens only, so no token splits another
          const cuts = [0, ...[...text.toString().matchAll(/>/g)].map((m) => m.index! + 1)];
          text.insert(pick(cuts), token);
          typed.push(token);
        }
      } else if (roll < 0.63) {
        w.service.dropAll(random() < 0.5);
      } else if (roll < 0.7) {
        w.service.offline = false;
      } else if (roll < 0.76) {
        w.service.refuseNext('send', pick(['MISSING_PREFIX', 'INVALID_UPDATE', 'UNKNOWN_FIELD']));
      } else if (roll < 0.8) {
        w.service.moveGeneration(DOC);
      } else if (roll < 0.88) {
        w.service.edit(DOC, (d) => d.getText(pick(LEAVES)).insert(0, '[o]'));
      }
      await vi.advanceTimersByTimeAsync(Math.floor(random() * 1500));
    }
    w.service.offline = false;
    await until(
      card,
      (s) => s.status.state === 'live' && s.saving === 0 && s.unsent === 0 && s.commands === 0,
      600000,
    );
    const service = LEAVES.map((leaf) => w.service.text(DOC, leaf)).join('\n');
    const drafts = (await w.store.drafts(card.account, DOC)).map((d) => d.text).join('\n');
    const lost = typed.filter((token) => !service.includes(token) && !drafts.includes(token));
    expect(lost).toEqual([]);
    expect(typed.length).toBeGreaterThan(20);
  }, 60000);
});
