import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { app_context } from '../src/components/context';
import AnswerLanguageSwitch from '../src/controls/AnswerLanguageSwitch.svelte';
import LanguagePicker from '../src/controls/LanguagePicker.svelte';
import LanguageSelect from '../src/controls/LanguageSelect.svelte';
import DefaultsStatus from '../src/editing/DefaultsStatus.svelte';
import type { DefaultsStatus as Status } from '../src/editing/language_defaults.svelte';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { FakeBridge, settle } from './fake_bridge';
import ChipsHarness from './kit/ChipsHarness.svelte';

const CUSTOM = 'x-fw-0123abcd-0123abcd-0123abcd-0123abcd';

// jsdom has no Web Animations; the controls' transitions only need the calls to exist.
Element.prototype.animate ??= function () {
  return { cancel() {}, finish() {}, onfinish: null, currentTime: 0 } as unknown as Animation;
};
Element.prototype.getAnimations ??= () => [];

const mounted: Record<string, unknown>[] = [];

afterEach(() => {
  for (const component of mounted.splice(0)) unmount(component);
  document.body.innerHTML = '';
});

function app_with_defaults(answer_languages: string[]): AppController {
  const bridge = new FakeBridge();
  const app = new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge) });
  app.defaults.setDevice({ answer_languages, learning_language: null, custom_languages: {} });
  return app;
}

function key(target: Element, key: string, init: KeyboardEventInit = {}): void {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  flushSync();
}

describe('answer-language switch', () => {
  function render(languages: string[], value: string, onchange = vi.fn()) {
    const target = document.body.appendChild(document.createElement('div'));
    const component = mount(AnswerLanguageSwitch, {
      target,
      props: { languages, names: { [CUSTOM]: 'Elvish' }, value, onchange },
      context: app_context(app_with_defaults(['ko', 'en'])),
    });
    mounted.push(component);
    flushSync();
    return { target, onchange, options: () => [...target.querySelectorAll<HTMLElement>('[role="radio"]')] };
  }

  it('is hidden for one language', () => {
    expect(render(['en'], 'en').target.innerHTML.trim()).not.toContain('radiogroup');
  });

  it('orders by the default answer languages and labels each option', () => {
    const { target, options } = render(['ja', CUSTOM, 'en', 'ko'], 'en');
    expect(target.querySelector('[role="radiogroup"]')?.getAttribute('aria-label')).toBe('Translation');
    expect(options().map((option) => option.textContent)).toEqual(['KO', 'EN', 'JA', 'Elvish']);
    const english = options()[1];
    expect(english.getAttribute('aria-label')).toBe('EN, English');
    expect(english.title).toBe('EN, English · L');
    expect(options()[3].getAttribute('aria-label')).toBe('Elvish, Elvish');
    expect(options().map((option) => option.tabIndex)).toEqual([-1, 0, -1, -1]);
    expect(english.getAttribute('aria-checked')).toBe('true');
  });

  it('moves with the arrow keys, wrapping, and Home and End; leaves modified keys alone', () => {
    const { options, onchange } = render(['ko', 'en', 'ja'], 'ja');
    const [ko, en, ja] = options();
    ja.focus();
    key(ja, 'ArrowRight');
    expect(document.activeElement).toBe(ko);
    key(ko, 'ArrowUp');
    expect(document.activeElement).toBe(ja);
    key(ja, 'Home');
    expect(document.activeElement).toBe(ko);
    key(ko, 'End');
    expect(document.activeElement).toBe(ja);
    key(ja, 'ArrowLeft');
    expect(document.activeElement).toBe(en);
    expect(onchange.mock.calls.map(([tag]) => tag)).toEqual(['ko', 'ko', 'en']);
    key(en, 'ArrowRight', { altKey: true });
    key(en, 'ArrowRight', { ctrlKey: true });
    expect(document.activeElement).toBe(en);
  });

  it('gives the Tab stop to the first option when the value is not among them', () => {
    const { options } = render(['ko', 'en'], 'fr');
    expect(options().map((option) => option.tabIndex)).toEqual([0, -1]);
    expect(options().every((option) => option.getAttribute('aria-checked') === 'false')).toBe(true);
  });
});

describe('language picker', () => {
  function render(props: Record<string, unknown> = {}) {
    const anchor = document.body.appendChild(document.createElement('button'));
    const handlers = { onpick: vi.fn(), oncreate: vi.fn(), onclose: vi.fn() };
    const component = mount(LanguagePicker, {
      target: document.body,
      props: { anchor, locale: 'en', label: 'Answer languages', ...handlers, ...props },
    });
    mounted.push(component);
    flushSync();
    const field = document.querySelector<HTMLInputElement>('input.search')!;
    const type = (text: string) => {
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    };
    const active = () => field.getAttribute('aria-activedescendant')?.replace('language-option-', '') ?? null;
    return { anchor, field, type, active, ...handlers };
  }

  it('activates the first result of a search, moves with the arrows and picks with Enter', () => {
    const { field, type, active, onpick } = render({ chosen: ['en'] });
    expect(document.activeElement).toBe(field);
    expect(active()).toBeNull();
    type('deutsch');
    expect(active()).toBe('de');
    key(field, 'ArrowDown');
    const second = active();
    expect(second).not.toBe('de');
    key(field, 'ArrowUp');
    key(field, 'ArrowUp');
    expect(active()).toBe('de');
    key(field, 'Enter');
    expect(onpick).toHaveBeenCalledWith('de');
    expect(document.querySelector('[role="status"]')?.textContent?.trim()).toMatch(/^\d+ languages$/);
  });

  it('from no active option goes to the first or the last selectable one, skipping chosen ones', () => {
    const { field, active } = render({ chosen: ['ko'] });
    key(field, 'ArrowDown');
    const first = active();
    expect(first).not.toBe('ko');
    expect(document.querySelector('[role="group"]')?.getAttribute('aria-label')).toBe('Chosen');
    for (const component of mounted.splice(0)) unmount(component);
    document.body.innerHTML = '';
    const { field: other, active: activeOther } = render({ chosen: ['ko'] });
    key(other, 'ArrowUp');
    expect(activeOther()).not.toBeNull();
    expect(activeOther()).not.toBe(first);
  });

  it('ignores keys during text composition and closes on Escape, returning the focus', () => {
    const { anchor, field, type, active, onpick, onclose } = render();
    type('ko');
    key(field, 'Enter', { isComposing: true });
    expect(onpick).not.toHaveBeenCalled();
    expect(active()).toBe('ko');
    key(field, 'Escape');
    expect(onclose).toHaveBeenCalled();
    expect(document.activeElement).toBe(anchor);
  });

  it('offers a typed name that is no language as a custom language', () => {
    const { type, oncreate, field } = render({ allowCustom: true });
    type('  Quenya  ');
    expect(document.querySelector('.empty')?.textContent).toBe('No language called “Quenya”.');
    expect(document.querySelector('[role="status"]')?.textContent?.trim()).toBe(
      'No language called “Quenya”. To add it as your own, use the button below the list.',
    );
    const add = document.querySelector<HTMLButtonElement>('button.add')!;
    expect(add.textContent?.trim()).toBe('Add “Quenya” as a custom language');
    add.click();
    expect(oncreate).toHaveBeenCalledWith('Quenya');
    type('farsi');
    expect(add.textContent?.trim()).toBe('Add a custom language…');
    add.click();
    flushSync();
    expect(field.value).toBe('');
    expect(field.placeholder).toBe('Name the language');
  });

  it('draws the first rows at once and the rest a slice a frame, from the first rows again after each change', () => {
    const frames = new Map<number, FrameRequestCallback>();
    let next = 0;
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => (frames.set(++next, callback), next));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
    const paint = () => {
      const due = [...frames.values()];
      frames.clear();
      for (const callback of due) callback(performance.now());
      flushSync();
    };
    const drawn = () => document.querySelectorAll('[role="option"]').length;
    try {
      const { field, type, active } = render({ chosen: ['en'] });
      expect(drawn()).toBe(16);
      paint();
      expect(drawn()).toBe(32);
      // An arrow key to a row not drawn yet draws it: Up from no active option goes to the last.
      key(field, 'ArrowUp');
      expect(document.querySelector(`[data-tag="${active()}"]`)?.getAttribute('role')).toBe('option');
      while (frames.size > 0) paint();
      expect(drawn()).toBe(174);

      type('a');
      expect(drawn()).toBe(16);
      while (frames.size > 0) paint();
      expect(`${drawn()} languages`).toBe(document.querySelector('[role="status"]')?.textContent?.trim());
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('with an only list offers those and notes the limit', () => {
    render({ chosen: ['en'], only: ['ja', 'ko'] });
    const tags = [...document.querySelectorAll<HTMLElement>('[data-tag]')].map((option) => option.dataset.tag);
    expect(tags).toEqual(['en', 'ja', 'ko']);
    expect(document.querySelector('.foot')?.textContent).toBe('Up to 16 languages.');
  });
});

describe('language select', () => {
  it('names its value, offers “none” first and reports the empty tag as null, returning the focus', () => {
    const onchange = vi.fn();
    const target = document.body.appendChild(document.createElement('div'));
    mounted.push(
      mount(LanguageSelect, {
        target,
        props: { value: 'ko', locale: 'en', label: 'Default language to learn', noneLabel: 'None', suggestions: ['ja'], onchange },
      }),
    );
    flushSync();
    const button = target.querySelector<HTMLButtonElement>('button.language-select')!;
    expect(button.getAttribute('aria-label')).toBe('Default language to learn: Korean');
    button.click();
    flushSync();
    const suggested = [...document.querySelectorAll<HTMLElement>('[data-tag]')].map((option) => option.dataset.tag);
    expect(suggested.slice(0, 3)).toEqual(['ko', '', 'ja']);
    document.querySelector<HTMLElement>('[data-tag=""]')!.click();
    flushSync();
    expect(onchange).toHaveBeenCalledWith(null);
    expect(document.activeElement).toBe(button);
    expect(document.querySelector('.picker')).toBeNull();
  });

  // The engine can hand the page a key typed right after a click before the click itself. (jsdom
  // has no PointerEvent; the listeners only need the type.)
  describe('letters typed between the press on the button and its click', () => {
    function render_select() {
      const target = document.body.appendChild(document.createElement('div'));
      mounted.push(mount(LanguageSelect, { target, props: { value: null, locale: 'en', label: 'Language', onchange: vi.fn() } }));
      flushSync();
      const button = target.querySelector<HTMLButtonElement>('button.language-select')!;
      button.focus();
      return button;
    }
    const press = (button: HTMLElement) => button.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    const release = (where: EventTarget) => where.dispatchEvent(new MouseEvent('pointerup', { bubbles: true }));
    const typed = (button: HTMLElement, letter: string, init: KeyboardEventInit = {}) =>
      button.dispatchEvent(new KeyboardEvent('keydown', { key: letter, bubbles: true, cancelable: true, ...init }));

    it('start the search of the picker that click opens, the caret after them', () => {
      const button = render_select();
      press(button);
      expect(typed(button, 'k'), 'the letter taken from the button').toBe(false);
      typed(button, 'o');
      expect(typed(button, 'Shift'), 'a key that types nothing').toBe(true);
      expect(typed(button, 'c', { ctrlKey: true }), 'a shortcut').toBe(true);
      release(button);
      button.click();
      flushSync();
      const field = document.querySelector<HTMLInputElement>('.picker input.search')!;
      expect(field.value).toBe('ko');
      expect(document.activeElement).toBe(field);
      expect([field.selectionStart, field.selectionEnd]).toEqual([2, 2]);
      expect(document.querySelector('.picker [data-tag="ko"]'), 'Korean among the results').not.toBeNull();
    });

    it('are the button’s own again once a release away from it clicked nothing', async () => {
      const button = render_select();
      press(button);
      release(document.body);
      await new Promise((done) => setTimeout(done, 0));
      expect(typed(button, 'k')).toBe(true);
      button.click();
      flushSync();
      expect(document.querySelector<HTMLInputElement>('.picker input.search')!.value).toBe('');
    });
  });
});

describe('language chips', () => {
  function render(initial: string[]) {
    const target = document.body.appendChild(document.createElement('div'));
    mounted.push(mount(ChipsHarness, { target, props: { initial } }));
    flushSync();
    const chip = (tag: string) => target.querySelector<HTMLElement>(`[data-chip="${tag}"]`)!;
    const menuItem = (name: string) =>
      [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((item) => item.textContent === name)!;
    const order = () => [...target.querySelectorAll<HTMLElement>('[data-chip]')].map((element) => element.dataset.chip);
    return { target, chip, menuItem, order };
  }

  it('keeps the focus on a chip moved first', async () => {
    const { chip, menuItem, order } = render(['en', 'ko', 'ja']);
    chip('ja').click();
    flushSync();
    expect(document.querySelector('[role="menu"]')?.getAttribute('aria-label')).toBe('Japanese');
    expect(document.activeElement).toBe(menuItem('Move to first'));
    key(document.activeElement!, 'ArrowDown');
    expect(document.activeElement).toBe(menuItem('Remove'));
    key(document.activeElement!, 'ArrowDown');
    menuItem('Move to first').click();
    flushSync();
    await settle();
    expect(order()).toEqual(['ja', 'en', 'ko']);
    expect(document.activeElement).toBe(chip('ja'));
  });

  it('gives the focus to the chip now at a removed chip’s place, else the last one, else “+”', async () => {
    const { chip, order, target } = render(['en', 'ko', 'ja']);
    chip('ko').focus();
    key(chip('ko'), 'Delete');
    await settle();
    expect(order()).toEqual(['en', 'ja']);
    expect(document.activeElement).toBe(chip('ja'));
    key(chip('ja'), 'Backspace');
    await settle();
    expect(document.activeElement).toBe(chip('en'));
    // The last language stays: removing it is refused with a note.
    key(chip('en'), 'Delete');
    await settle();
    expect(order()).toEqual(['en']);
    chip('en').click();
    flushSync();
    expect(document.querySelector('.note')?.textContent).toBe('Keep at least one language.');
    key(document.activeElement!, 'Escape');
    expect(document.activeElement).toBe(chip('en'));
    expect(target.querySelector('.plus')?.getAttribute('title')).toBe('Add a language');
  });

  it('is full at 16 languages', () => {
    const sixteen = ['en', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'sv', 'da', 'fi', 'pl', 'cs', 'sk', 'hu', 'ro', 'bg'];
    const { target } = render(sixteen);
    const plus = target.querySelector<HTMLButtonElement>('.plus')!;
    expect(plus.title).toBe('Up to 16 languages.');
    expect(plus.disabled).toBe(true);
  });
});

describe('language defaults status line', () => {
  const profile = { answer_languages: ['de'], learning_language: null, custom_languages: {} };
  const device = { answer_languages: ['ko'], learning_language: null, custom_languages: {} };
  const cases: { status: Status; text: string | null; buttons: string[]; uncertain?: boolean }[] = [
    { status: { state: 'guest' }, text: null, buttons: [] },
    { status: { state: 'loading' }, text: null, buttons: [] },
    { status: { state: 'synced' }, text: 'Saved to your profile, for the app and fernwick.app', buttons: [], uncertain: false },
    { status: { state: 'saving' }, text: 'Saving to your profile…', buttons: [], uncertain: false },
    { status: { state: 'unsent', reason: 'offline' }, text: 'Not saved to your profile yet: fernwick.app can’t be reached. Kept on this PC.', buttons: ['Send again'] },
    { status: { state: 'unsent', reason: 'unknown' }, text: 'Not confirmed by your profile yet. Kept on this PC, and sent again.', buttons: ['Send again'] },
    { status: { state: 'failed', code: 'invalid' }, text: 'Your profile didn’t take this change. These are its defaults.', buttons: [] },
    { status: { state: 'unchecked' }, text: 'Your profile couldn’t be checked. New decks use the defaults kept on this PC.', buttons: ['Check again'] },
    { status: { state: 'unkept', reason: 'write' }, text: 'This PC couldn’t keep the change, so it wasn’t sent to your profile.', buttons: ['Try again'] },
    { status: { state: 'unkept', reason: 'read' }, text: 'This PC couldn’t read what it kept for your profile, so nothing is sent from here.', buttons: ['Replace what was kept', 'Try again'] },
    { status: { state: 'differs', profile, device }, text: 'Your profile and this PC have different defaults for new decks.', buttons: ['Use profile defaults', 'Save this PC’s to profile'] },
    { status: { state: 'conflict', theirs: profile, mine: device }, text: 'Your defaults were changed on another device.', buttons: ['Use those', 'Keep mine'] },
    { status: { state: 'conflict', theirs: null, mine: device }, text: 'Your defaults were changed on another device. They show here once fernwick.app can be reached.', buttons: ['Check again'] },
  ];
  it.each(cases)('$status.state $status.reason', ({ status, text, buttons, uncertain = true }) => {
    const app = app_with_defaults(['en']);
    app.defaults.status = status;
    const target = document.body.appendChild(document.createElement('div'));
    mounted.push(mount(DefaultsStatus, { target, context: app_context(app) }));
    flushSync();
    const line = target.querySelector('[role="status"]');
    if (text === null) {
      expect(line).toBeNull();
      return;
    }
    expect(line?.querySelector('p')?.textContent).toBe(text);
    expect([...line!.querySelectorAll('button')].map((button) => button.textContent)).toEqual(buttons);
    expect(line!.classList.contains('uncertain')).toBe(uncertain);
  });

  it('runs the chosen action', async () => {
    const app = app_with_defaults(['en']);
    app.defaults.status = { state: 'differs', profile, device };
    const choose = vi.spyOn(app.defaults, 'choose').mockResolvedValue();
    const target = document.body.appendChild(document.createElement('div'));
    mounted.push(mount(DefaultsStatus, { target, context: app_context(app) }));
    flushSync();
    target.querySelectorAll('button')[1].click();
    expect(choose).toHaveBeenCalledWith('device');
  });
});
