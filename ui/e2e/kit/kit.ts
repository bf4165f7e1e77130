// A page that shows the language controls on their own, for the layout tests and the picker
// benchmark in Chromium. It mounts one control at a time through `window.kit`.
import { flushSync, mount, unmount } from 'svelte';
import { app_context } from '../../src/components/context';
import AnswerLanguageSwitch from '../../src/controls/AnswerLanguageSwitch.svelte';
import LanguagePicker from '../../src/controls/LanguagePicker.svelte';
import Suggestions from '../../src/pages/Suggestions.svelte';
import { picker_groups } from '../../src/controls/picker';
import { validate_deck } from '../../src/sharing/deck_check';
import { NativeBackend } from '../../src/lib/backend';
import { AppController } from '../../src/lib/controller.svelte';
import { WindowFrame } from '../../src/lib/frame.svelte';
import type { Bridge } from '../../src/native/bridge';

// Answers the page's commands may be given by the test (`kit.answer`); the others fail.
const answers = new Map<string, unknown>();
const bridge: Bridge = {
  kind: 'http',
  invoke: async (command) =>
    answers.has(command) ? answers.get(command) : Promise.reject({ code: 'not-found', message: `no ${command} here` }),
  emit: async () => {},
  listen: async () => () => {},
  windowOperation: async () => false,
};
const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge) });
const stage = document.getElementById('stage')!;
const violations: string[] = [];
document.addEventListener('securitypolicyviolation', (event) => violations.push(event.violatedDirective));
let current: Record<string, unknown> | null = null;

function reset(): void {
  if (current) unmount(current);
  current = null;
  stage.replaceChildren();
}

const kit = {
  /** The answer-language switch in a box of the given width. */
  switch(width: number, languages: string[], value: string, defaults: string[]): void {
    reset();
    app.defaults.setDevice({ answer_languages: defaults, learning_language: null, custom_languages: {} });
    const box = stage.appendChild(document.createElement('div'));
    box.style.width = `${width}px`;
    box.id = 'box';
    current = mount(AnswerLanguageSwitch, {
      target: box,
      props: { languages, value, onchange: (tag: string) => ((window as unknown as { picked: string }).picked = tag) },
      context: app_context(app),
    });
    flushSync();
  },

  /** The picker over every language, opened from an anchor at the given place. */
  picker(left: number, top: number, locale = 'en'): void {
    reset();
    const anchor = stage.appendChild(document.createElement('button'));
    anchor.textContent = 'Languages';
    anchor.id = 'anchor';
    Object.assign(anchor.style, { position: 'fixed', left: `${left}px`, top: `${top}px`, width: '120px', height: '30px' });
    current = mount(LanguagePicker, {
      target: stage,
      props: { anchor, locale, label: 'Answer languages', chosen: ['en'], onpick: () => {}, onclose: () => reset() },
    });
    flushSync();
  },

  /** Answers `command` with `value` from now on; without a value it fails again. */
  answer(command: string, value?: unknown): void {
    if (value === undefined) answers.delete(command);
    else answers.set(command, value);
  },

  /** The suggestions overlay of `deck`, as the deck menu opens it; what it chose to open next is
   * kept in `window.opened`. */
  suggestions(deck: string, edit: unknown = null): void {
    reset();
    app.overlay = { name: 'suggestions', deck, edit };
    current = mount(Suggestions, { target: stage, props: { deck, edit }, context: app_context(app) });
    flushSync();
    (window as unknown as { opened: () => unknown }).opened = () => JSON.parse(JSON.stringify(app.overlay));
  },

  /** Types `text` into the open picker and answers the milliseconds until the list is drawn. */
  type(text: string): number {
    const field = document.querySelector<HTMLInputElement>('input.search')!;
    const start = performance.now();
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    return performance.now() - start;
  },

  /** The deck check, run under the interface's content security policy. */
  validate(value: unknown): boolean {
    return validate_deck(value);
  },

  /** The content security policy's violations so far. */
  violations: () => [...violations],

  /** The first search of a locale over every language: names, keys and ranking built from
   * nothing. */
  firstSearch(locale: string, text: string): { ms: number; first: string | undefined } {
    const start = performance.now();
    const { groups } = picker_groups({ locale, chosen: [], suggested: [], definitions: {} }, text);
    return { ms: performance.now() - start, first: groups[0]?.tags[0] };
  },
};

(window as unknown as { kit: typeof kit }).kit = kit;

// Checked as the page loads, outside any test driver's evaluation (which may lift the policy):
// whether the page may evaluate code (the policy forbids it), and the deck check's answer.
function evaluates(): boolean {
  try {
    return new Function('return true')() === true;
  } catch {
    return false;
  }
}
document.body.dataset.evaluates = String(evaluates());
document.body.dataset.checked = String(
  validate_deck({ format: 3, id: 'preview', title: 'Preview', language: 'ko', custom_languages: {}, cards: [] }),
);
document.body.dataset.ready = 'true';
