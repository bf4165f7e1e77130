// What a command's message becomes on its way out: both forms of the bridge send the same plain
// JSON whatever the caller built the message from, and a message that cannot be sent fails at once
// instead of waiting forever.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { pick_bridge } from '../src/native/bridge';
import { NativeBackend } from '../src/lib/backend';
import { engine_like_handler } from './window_handler';

afterEach(() => {
  delete window.webkit;
  vi.unstubAllGlobals();
});

/** Arguments as the pages build them: reactive state is a proxy around plain objects and arrays. */
function proxied<T extends object>(value: T): T {
  return new Proxy(value, {});
}

const scope = () => proxied({ kind: 'deck', id: 'spanish' });
const settings = () => proxied({ ui_locale: 'de', languages: proxied(['es', proxied(['nested'])]) });

const forms = {
  window: () => {
    const handler = engine_like_handler((message) => JSON.stringify({ ok: true, value: message }));
    window.webkit = { messageHandlers: { fernwick: handler } };
    return { bridge: pick_bridge(), sent: () => handler.received.map((message) => JSON.stringify((message as { args: unknown }).args)) };
  },
  http: () => {
    const bodies: string[] = [];
    vi.stubGlobal('fetch', async (_url: string, init: { body: string }) => {
      bodies.push(init.body);
      return { text: async () => '{"ok":true,"value":null}' };
    });
    return { bridge: pick_bridge(), sent: () => bodies };
  },
};

describe.each(Object.keys(forms) as (keyof typeof forms)[])('messages of the %s form', (form) => {
  it('reach the native side as the plain JSON of the arguments, proxies included', async () => {
    const { bridge, sent } = forms[form]();
    await bridge.invoke('start_session', { scope: scope(), extraNew: 0 });
    await bridge.invoke('save_settings', { settings: settings() });
    expect(sent()).toEqual([
      '{"scope":{"kind":"deck","id":"spanish"},"extraNew":0}',
      '{"settings":{"ui_locale":"de","languages":["es",["nested"]]}}',
    ]);
  });

  it('reject a message that is not JSON data at once, recorded like any failed command', async () => {
    const { bridge, sent } = forms[form]();
    const cycle: Record<string, unknown> = { kind: 'all' };
    cycle.self = cycle;
    const captured: unknown[] = [];
    const backend = new NativeBackend(bridge, { capture: (report: unknown) => (captured.push(report), 'ref-1') } as never);
    await expect(backend.startSession(cycle)).rejects.toMatchObject({ code: 'internal', reference: 'ref-1' });
    expect(captured).toEqual([expect.objectContaining({ operation: 'start_session', code: 'internal' })]);
    expect(sent()).toEqual([]);
  });
});
