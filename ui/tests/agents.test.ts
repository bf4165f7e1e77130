// The agents page: the request text, the answer reader and the reply for the assistant, and the
// page drawn over a fake native side.
import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { app_context } from '../src/components/context';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import AgentsPage from '../src/pages/AgentsPage.svelte';
import { assistant_reply, read_outcome, request_language, request_text } from '../src/pages/agents';
import { FakeBridge } from './fake_bridge';
import { mount_component, settle } from './mounting';

const CUSTOM = 'x-fw-00000000-11111111-22222222-33333333';

describe('the request', () => {
  it('states a language learner’s wishes after the chat guide', () => {
    const text = request_text('Rules.\r\nMore rules.  \r\n\r\n', {
      subject: '  Korean  verbs ',
      kind: 'language',
      front: 'ko',
      meanings: true,
      answers: ['en', 'de'],
      custom: {},
    });
    expect(text).toBe(
      [
        'Rules.',
        'More rules.',
        "- What I'm learning: Korean verbs",
        '- Card type: language cards (words, phrases and grammar), as the rules describe',
        '- Language I\'m learning (the deck\'s "language"): Korean (`ko`)',
        '- Answers in: English (`en`), German (`de`)',
        '- The deck\'s "purpose": "language", and its "answer_languages": ["en","de"]',
        '- For phrases, list each word with its meaning ("words")',
        '',
        'My notes:',
        '',
      ].join('\n'),
    );
  });

  it('names a custom front by its quoted name and lists its definition', () => {
    const text = request_text('Rules.', {
      subject: '',
      kind: 'general',
      front: CUSTOM,
      meanings: false,
      answers: ['en'],
      custom: { [CUSTOM]: 'Elvish "high"' },
    });
    const lines = text.split('\n');
    expect(lines).toContain(`- Questions are in (the deck's "language"): "Elvish \\"high\\"" (\`${CUSTOM}\`)`);
    expect(lines).toContain(`- The deck's "custom_languages", exactly: {"${CUSTOM}":{"name":"Elvish \\"high\\""}}`);
    expect(lines).toContain('- Card type: basic question-and-answer cards ("kind": "basic")');
    expect(text).not.toContain("What I'm learning");
    expect(text).not.toContain('"words"');
  });

  it.each([
    ['x-private', '`x-private`'],
    ['ko', 'Korean (`ko`)'],
  ])('writes %s as %s', (tag, written) => {
    expect(request_language(tag, {})).toBe(written);
  });
});

describe('the answer and the reply', () => {
  it('puts every problem into the reply', () => {
    const problems = Array.from({ length: 10 }, (_, i) => ({ path: i === 0 ? '' : `cards[${i}].id`, message: `bad ${i}` }));
    const outcome = read_outcome({ kind: 'invalid', problems })!;
    const reply = assistant_reply(outcome)!.split('\n');
    expect(reply).toHaveLength(13);
    expect(reply[1]).toBe('- the whole deck: bad 0');
    expect(reply[10]).toBe('- cards[9].id: bad 9');
    expect(reply[12]).toBe('Then send the whole deck again as one JSON code block, and nothing else.');
  });

  it.each([
    [{ kind: 'no-deck' }, "Fernwick found no deck in your answer. Then send the whole deck again as one JSON code block, and nothing else."],
    [{ kind: 'deck', deck: { title: '', cards: 2, text: '{}' } }, null],
  ])('replies to %j', (answer, reply) => {
    expect(assistant_reply(read_outcome(answer)!)).toBe(reply);
  });

  it.each([{ kind: 'what' }, { kind: 'deck', deck: { title: 'x' } }, { kind: 'choose', decks: [null] }, null])('refuses %j', (answer) => {
    expect(read_outcome(answer)).toBeNull();
  });
});

// --- The page --------------------------------------------------------------------------------------

function page(answer: unknown, guide_status = 'written') {
  const bridge = new FakeBridge();
  bridge.on('agent_info', () => ({ folder: '/lib', guide: 'g', chat_guide: 'Rules.', cli: '/bin/fernctl', guide_status }));
  bridge.on('read_assistant_answer', () => answer);
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: ['en'] });
  app.library = { decks: [] };
  app.route = { name: 'agents' };
  const { target } = mount_component(AgentsPage, { context: app_context(app) });
  flushSync();
  return { app, bridge, root: target };
}

function paste(text: string) {
  const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
  Object.defineProperty(event, 'clipboardData', { value: { getData: () => text } });
  document.body.dispatchEvent(event);
}

describe('the agents page', () => {
  it('lists 8 of 10 problems and says how many more', async () => {
    const problems = Array.from({ length: 10 }, (_, i) => ({ path: `cards[${i}]`, message: 'wrong' }));
    const { root } = page({ kind: 'invalid', problems });
    await settle(5);
    paste('{"cards": []}');
    await settle(5);
    expect(root.querySelectorAll('.problems li')).toHaveLength(8);
    expect(root.querySelector('.more')?.textContent).toBe('and 2 more');
    expect(root.querySelector('.what')?.textContent).toBe('The cards don’t follow Fernwick’s format yet.');
    expect(root.querySelector('.reply')?.textContent?.split('\n')).toHaveLength(13);
  });

  it('opens a pasted deck in the import sheet', async () => {
    const { app } = page({ kind: 'deck', deck: { title: 'Verbs', cards: 3, text: '{"deck": 1}' } });
    await settle(5);
    paste('some answer');
    await settle(5);
    expect(app.overlay).toEqual({ name: 'import', target: null, text: '{"deck": 1}', review: null });
  });

  it('leaves a paste alone while an overlay is open', async () => {
    const { app, bridge } = page({ kind: 'no-deck' });
    await settle(5);
    app.overlay = { name: 'import', target: null, text: null, review: null };
    flushSync();
    paste('some answer');
    await settle(5);
    expect(bridge.calls.some((call) => call.command === 'read_assistant_answer')).toBe(false);
  });

  it.each([
    ['own', 'This folder has an AGENTS.md of its own, which Fernwick leaves alone; agents read the format with fernctl guide.'],
    ['held', 'Fernwick can’t confirm this library folder, so it doesn’t write its AGENTS.md here; agents read the format with fernctl guide.'],
    ['failed', 'Fernwick couldn’t write its AGENTS.md into this folder; agents read the format with fernctl guide.'],
    ['written', 'It reads AGENTS.md in this folder, which explains the format and how to write good cards.'],
  ])('tells the guide status %s', async (status, text) => {
    const { root } = page(null, status);
    await settle(5);
    const line = root.querySelector('[data-guide-status]')!;
    expect(line.textContent).toBe(text);
    expect(line.querySelectorAll('code').length).toBe(2 - Number(status === 'written'));
  });
});
