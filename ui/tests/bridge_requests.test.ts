// The http form of the bridge keeps at most six commands in flight and sends the others in the
// order they were made as earlier ones are answered; a failed request frees its place too.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { pick_bridge } from '../src/native/bridge';

afterEach(() => vi.unstubAllGlobals());

/** A fetch whose answers the test gives by hand, in any order. */
function held_fetch() {
  const pending = new Map<string, { answer: (text: string) => void; fail: (error: unknown) => void }>();
  const sent: string[] = [];
  vi.stubGlobal('fetch', (url: string, init: { body: string }) => {
    const name = `${decodeURIComponent(url.split('/').pop()!)} ${init.body}`;
    sent.push(name);
    return new Promise((resolve, reject) => {
      pending.set(name, {
        answer: (text) => resolve({ text: async () => text }),
        fail: reject,
      });
    });
  });
  return { pending, sent };
}

const flush = () => new Promise((done) => setTimeout(done));

describe('commands of the http form', () => {
  it('are sent six at a time, the rest in order as places free up', async () => {
    const { pending, sent } = held_fetch();
    const bridge = pick_bridge();
    const results = Array.from({ length: 9 }, (_, n) => bridge.invoke('view', { n }).then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    ));
    await flush();
    expect(sent).toEqual([0, 1, 2, 3, 4, 5].map((n) => `view {"n":${n}}`));

    pending.get('view {"n":3}')!.answer('{"ok":true,"value":"three"}');
    pending.get('view {"n":1}')!.fail(new TypeError('network'));
    await flush();
    expect(sent.slice(6)).toEqual(['view {"n":6}', 'view {"n":7}']);

    pending.get('view {"n":0}')!.answer('{"ok":false,"error":{"code":"io"}}');
    await flush();
    expect(sent.slice(8)).toEqual(['view {"n":8}']);
    for (const n of [2, 4, 5, 6, 7, 8]) pending.get(`view {"n":${n}}`)!.answer(`{"ok":true,"value":${n}}`);

    expect(await Promise.all(results)).toEqual([
      { error: { code: 'io' } },
      { error: new TypeError('network') },
      { value: 2 },
      { value: 'three' },
      { value: 4 },
      { value: 5 },
      { value: 6 },
      { value: 7 },
      { value: 8 },
    ]);
    // Every place is free again: a new command goes out at once.
    void bridge.invoke('later');
    await flush();
    expect(sent.at(-1)).toBe('later {}');
  });
});
