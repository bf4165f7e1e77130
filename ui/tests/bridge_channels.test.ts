// Page channels in both forms of the bridge: texts reach their channel's handler in order, other
// channels and closed ones get nothing, and events keep reaching their listeners.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { pick_bridge } from '../src/native/bridge';
import { engine_like_handler } from './window_handler';

class FakeEventSource {
  static CLOSED = 2;
  static last: FakeEventSource | null = null;
  readyState = 1;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: ((message: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeEventSource.last = this;
    queueMicrotask(() => this.onopen?.());
  }
  push(data: unknown): void {
    this.onmessage?.({ data: JSON.stringify(data) });
  }
}

afterEach(() => {
  delete window.webkit;
  delete window.__fernwickChannel;
  vi.unstubAllGlobals();
});

/** The bridge of each form, and how the native side hands a text to channel `n` in it. */
const forms = {
  window: async () => {
    window.webkit = { messageHandlers: { fernwick: engine_like_handler() } };
    const bridge = pick_bridge();
    return { bridge, tell: (n: number, text: string) => window.__fernwickChannel!(n, text) };
  },
  http: async () => {
    vi.stubGlobal('EventSource', FakeEventSource);
    const bridge = pick_bridge();
    return { bridge, tell: (n: number, text: string) => FakeEventSource.last!.push({ channel: n, message: text }) };
  },
};

describe.each(Object.keys(forms) as (keyof typeof forms)[])('page channels in the %s form', (form) => {
  it('hand each text to its own channel in order until the channel is closed', async () => {
    const { bridge, tell } = await forms[form]();
    const got: string[] = [];
    const first = await bridge.channel((text) => got.push(`1:${text}`));
    const second = await bridge.channel((text) => got.push(`2:${text}`));
    expect([first.arg, second.arg]).toEqual([{ channel: 1 }, { channel: 2 }]);
    tell(1, 'a');
    tell(2, 'b');
    tell(1, 'c');
    tell(3, 'nobody');
    first.close();
    tell(1, 'late');
    tell(2, 'd');
    expect(got).toEqual(['1:a', '2:b', '1:c', '2:d']);
  });
});

describe('the event stream of the http form', () => {
  it('keeps handing events to listeners beside channel texts', async () => {
    vi.stubGlobal('EventSource', FakeEventSource);
    const bridge = pick_bridge();
    const events: unknown[] = [];
    const texts: string[] = [];
    await bridge.listen('library-changed', (payload) => events.push(payload));
    await bridge.channel((text) => texts.push(text));
    FakeEventSource.last!.push({ event: 'library-changed', payload: { n: 1 } });
    FakeEventSource.last!.push({ channel: 1, message: '{"kind":"open"}' });
    expect([events, texts]).toEqual([[{ n: 1 }], ['{"kind":"open"}']]);
  });
});
