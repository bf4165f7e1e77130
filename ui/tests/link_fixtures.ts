// Study link answers and a fake native side for the study link tests.
import { BackendError, NativeBackend } from '../src/lib/backend';
import { LinkChannel } from '../src/sharing/study_link';
import { FakeBridge } from './fake_bridge';

export const ORIGIN = 'https://fernwick.app';
export const LINK = `${ORIGIN}/join/#${'A'.repeat(20)}${'z_-9'.repeat(5)}abc`;
export const CUSTOM = 'x-fw-0123abcd-0123abcd-0123abcd-0123abcd';

export function card(id: string, text = `front ${id}`, meaning: Record<string, string> = { en: `answer ${id}` }) {
  return { id, kind: 'word', text, meaning };
}

export function preview(extra: Record<string, unknown> = {}) {
  return {
    owner: 'Mina',
    title: 'Korean verbs',
    description: null,
    format: 3,
    language: 'ko',
    count: 12,
    languages: ['en', 'de'],
    cards: [card('c1'), card('c2')],
    ...extra,
  };
}

export function state(extra: Record<string, unknown> = {}) {
  return { revision: 4, enabled: true, url: LINK, preview: preview(), ...extra };
}

/** A native side answering the study link actions from handlers, with the deck's remote and
 * context added to every answer unless the handler gives its own. */
export function link_side(handlers: Record<string, (input: Record<string, unknown>) => unknown>) {
  const bridge = new FakeBridge().on('sharing_request', (args) => {
    const action = String(args.action);
    const handler = handlers[action];
    if (!handler) throw new BackendError(`no ${action}`, 'unknown');
    const answer = handler(args.input as Record<string, unknown>);
    return typeof answer === 'object' && answer !== null && !Array.isArray(answer)
      ? { remote: 'r1', context: 'ctx', ...answer }
      : answer;
  });
  const channel = new LinkChannel(new NativeBackend(bridge), 'acct', 'd', 'r1');
  const sent = (action: string) =>
    bridge.calls.filter((call) => call.args.action === action).map((call) => call.args.input as Record<string, unknown>);
  return { bridge, channel, sent };
}

