// The shared controls in a DOM: the dialog frame and its focus return, the switch, the window
// buttons, the toasts region, the button and the standard transitions.
import { createRawSnippet, flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { app_context } from '../src/components/context';
import WindowButtons from '../src/components/WindowButtons.svelte';
import Button from '../src/controls/Button.svelte';
import DialogFrame from '../src/controls/DialogFrame.svelte';
import { motion } from '../src/controls/motion.svelte';
import Switch from '../src/controls/Switch.svelte';
import Toasts from '../src/controls/Toasts.svelte';
import { focus_return } from '../src/controls/focus_return';
import { blur_in, blur_out, fade, late_fade_in, page_in, page_out, quick_fade_out, slide } from '../src/controls/transitions';
import { NativeBackend } from '../src/lib/backend';
import { AppController } from '../src/lib/controller.svelte';
import { WindowFrame } from '../src/lib/frame.svelte';
import { FakeBridge, settle } from './fake_bridge';
import { mount_component } from './mounting';

function controller(locale = 'en-GB') {
  const bridge = new FakeBridge();
  return new AppController({ backend: new NativeBackend(bridge), frame: new WindowFrame(bridge), systemLanguages: [locale] });
}

const text = (html: string) => createRawSnippet(() => ({ render: () => html }));

function show<P extends Record<string, unknown>>(component: unknown, props: P, app = controller()) {
  const { target, instance } = mount_component(component as never, { props, context: app_context(app) });
  flushSync();
  return { target, app, instance };
}

function escape(): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  window.dispatchEvent(event);
  flushSync();
  return event;
}

describe('dialog frame', () => {
  const frame = (app: AppController, closable = true) =>
    show(DialogFrame, { label: 'Update', title: 'Fernwick 0.7.0', closable, children: text('<p>Body</p>') }, app);

  it('is a modal dialog named by its title, with the label in its header and a close button', () => {
    const app = controller();
    app.overlay = { name: 'update' };
    const { target } = frame(app);
    const dialog = target.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)!.textContent).toBe('Fernwick 0.7.0');
    expect(dialog.querySelector('header')!.textContent).toContain('Update');
    const close = dialog.querySelector<HTMLButtonElement>('header button')!;
    expect([close.getAttribute('aria-label'), close.title, close.disabled]).toEqual(['Close', 'Close · Esc', false]);
    close.click();
    expect(app.overlay).toBeNull();
  });

  it('closes on Escape and on the backdrop', () => {
    const app = controller();
    app.overlay = { name: 'update' };
    frame(app);
    expect(escape().defaultPrevented).toBe(true);
    expect(app.overlay).toBeNull();
    app.overlay = { name: 'update' };
    const { target } = frame(app);
    target.querySelector<HTMLButtonElement>('.backdrop')!.click();
    expect(app.overlay).toBeNull();
  });

  it('consumes Escape and closes nothing when it may not be closed', () => {
    const app = controller();
    app.overlay = { name: 'update' };
    const { target } = frame(app, false);
    const later = vi.fn();
    window.addEventListener('keydown', later);
    expect(escape().defaultPrevented).toBe(true);
    window.removeEventListener('keydown', later);
    expect(later).not.toHaveBeenCalled();
    expect(app.overlay).toEqual({ name: 'update' });
    expect(target.querySelector<HTMLButtonElement>('header button')!.disabled).toBe(true);
    target.querySelector<HTMLButtonElement>('.backdrop')!.click();
    expect(app.overlay).toEqual({ name: 'update' });
  });

  it('leaves Escape and a newer overlay alone once its own is no longer current', () => {
    const app = controller();
    app.overlay = { name: 'update' };
    const { target } = frame(app);
    app.overlay = { name: 'whats-new' };
    expect(escape().defaultPrevented).toBe(false);
    target.querySelector<HTMLButtonElement>('header button')!.click();
    expect(app.overlay).toEqual({ name: 'whats-new' });
  });
});

describe('focus return', () => {
  beforeEach(() => {
    vi.stubGlobal('requestAnimationFrame', (run: () => void) => setTimeout(run, 0));
  });
  afterEach(() => vi.unstubAllGlobals());

  function button(name: string, parent: HTMLElement = document.body): HTMLButtonElement {
    const element = parent.appendChild(document.createElement('button'));
    element.textContent = name;
    return element;
  }
  function sheet(): HTMLElement {
    const element = document.body.appendChild(document.createElement('div'));
    element.tabIndex = -1;
    return element;
  }
  const frame = () => new Promise((done) => setTimeout(done, 5));

  it('takes the focus when it opens and gives it back to the opener when it closes', async () => {
    const opener = button('open');
    opener.focus();
    const first = sheet();
    const action = focus_return(first);
    await settle();
    expect(document.activeElement).toBe(first);
    first.remove();
    action.destroy();
    await frame();
    expect(document.activeElement).toBe(opener);
  });

  it('passes the return target to a sheet opened in the same moment', async () => {
    const opener = button('open');
    opener.focus();
    const first = sheet();
    const firstAction = focus_return(first);
    await settle();
    first.remove();
    firstAction.destroy();
    const second = sheet();
    const secondAction = focus_return(second);
    await settle();
    expect(document.activeElement).toBe(second);
    await frame();
    second.remove();
    secondAction.destroy();
    await frame();
    expect(document.activeElement).toBe(opener);
  });

  it('returns past a sheet opened from inside another to that sheet’s own target', async () => {
    const opener = button('open');
    opener.focus();
    const first = sheet();
    const firstAction = focus_return(first);
    const inner = button('inner', first);
    inner.focus();
    // The first sheet goes away while the second opens from its button.
    const second = sheet();
    const secondAction = focus_return(second);
    first.remove();
    firstAction.destroy();
    await settle();
    expect(document.activeElement).toBe(second);
    await frame();
    second.remove();
    secondAction.destroy();
    await frame();
    expect(document.activeElement).toBe(opener);
  });

  it('leaves the focus where the learner put it, and never on an inert target', async () => {
    const opener = button('open');
    opener.focus();
    const first = sheet();
    const action = focus_return(first);
    await settle();
    const elsewhere = button('elsewhere');
    elsewhere.focus();
    first.remove();
    action.destroy();
    await frame();
    expect(document.activeElement).toBe(elsewhere);

    opener.focus();
    const second = sheet();
    const secondAction = focus_return(second);
    await settle();
    opener.setAttribute('inert', '');
    second.remove();
    secondAction.destroy();
    await frame();
    expect(document.activeElement).toBe(document.body);
  });
});

describe('switch', () => {
  it('is a named switch that reports the opposite of its state', () => {
    const onchange = vi.fn();
    const { target } = show(Switch, { checked: true, label: 'Share changes from this file', onchange });
    const element = target.querySelector('button')!;
    expect([element.getAttribute('role'), element.getAttribute('aria-checked'), element.getAttribute('aria-label')]).toEqual([
      'switch',
      'true',
      'Share changes from this file',
    ]);
    element.click();
    expect(onchange).toHaveBeenCalledWith(false);
  });

  it('reports nothing while disabled', () => {
    const onchange = vi.fn();
    const { target } = show(Switch, { checked: false, label: 'x', disabled: true, onchange });
    target.querySelector('button')!.click();
    expect(onchange).not.toHaveBeenCalled();
  });
});

describe('window buttons', () => {
  function frame_of(kind: 'native' | 'preview') {
    const frame = new WindowFrame(new FakeBridge(), kind);
    const calls: string[] = [];
    frame.minimize = async () => void calls.push('minimize');
    frame.toggleMaximize = async () => void calls.push('toggleMaximize');
    frame.close = async () => void calls.push('close');
    return { frame, calls };
  }
  const names = (target: HTMLElement) =>
    [...target.querySelectorAll('button')].map((button) => [button.getAttribute('aria-label'), button.title]);

  it('names minimize, maximize or restore, and close, and calls the frame', () => {
    const { frame, calls } = frame_of('native');
    const { target } = show(WindowButtons, { frame });
    expect(names(target)).toEqual([
      ['Minimize', 'Minimize'],
      ['Maximize', 'Maximize'],
      ['Close', 'Close'],
    ]);
    for (const button of target.querySelectorAll('button')) button.click();
    expect(calls).toEqual(['minimize', 'toggleMaximize', 'close']);
  });

  it('follows maximized after every change', () => {
    const { frame } = frame_of('native');
    const { target } = show(WindowButtons, { frame });
    const middle = () => target.querySelectorAll('button')[1];
    frame.maximized = true;
    flushSync();
    expect([middle().getAttribute('aria-label'), middle().querySelector('svg')!.dataset.icon]).toEqual(['Restore', 'restore']);
    frame.maximized = false;
    flushSync();
    expect([middle().getAttribute('aria-label'), middle().querySelector('svg')!.dataset.icon]).toEqual(['Maximize', 'maximize']);
  });

  it('says preview outside the desktop program', () => {
    const { frame } = frame_of('preview');
    const { target } = show(WindowButtons, { frame });
    expect(names(target)[0]).toEqual(['Minimize (preview)', 'Minimize · preview only']);
    expect(names(target)[2]).toEqual(['Close (preview)', 'Close · preview only']);
  });
});

describe('toasts region', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('lists the last three of four quick toasts in a polite status region, each with its icon', () => {
    const app = controller();
    const { target } = show(Toasts, {}, app);
    app.notify('one');
    app.notify('two', 'error');
    app.notify('three');
    app.notify('four');
    flushSync();
    const region = target.querySelector('[role="status"]')!;
    expect(region.getAttribute('aria-live')).toBe('polite');
    const shown = [...region.querySelectorAll('.toast')].filter((toast) => !toast.hasAttribute('inert'));
    expect(shown.map((toast) => toast.querySelector('.message')!.textContent)).toEqual(['two', 'three', 'four']);
    expect(shown[0].classList.contains('error')).toBe(true);
  });

  it('renders an outside message as text', () => {
    const app = controller();
    const { target } = show(Toasts, {}, app);
    app.notify('<img src=x onerror=alert(1)>', 'error');
    flushSync();
    expect(target.querySelector('img')).toBeNull();
    expect(target.querySelector('.message')!.textContent).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('button', () => {
  it('draws its icon, label and key hint, and passes other attributes through', () => {
    const onclick = vi.fn();
    const { target } = show(Button, {
      variant: 'primary',
      size: 'lg',
      icon: 'plus',
      shortcut: 'Ctrl+N',
      'aria-label': 'Add a card',
      onclick,
      children: text('<span>Add card</span>'),
    });
    const button = target.querySelector('button')!;
    expect([button.type, button.className.split(' ').slice(0, 3), button.getAttribute('aria-label')]).toEqual([
      'button',
      ['button', 'primary', 'lg'],
      'Add a card',
    ]);
    expect(button.querySelector('svg')!.getAttribute('width')).toBe('18');
    expect(button.querySelector('.label')!.textContent).toBe('Add card');
    expect(button.querySelector('kbd')!.textContent).toBe('Ctrl+N');
    button.click();
    expect(onclick).toHaveBeenCalledOnce();
  });

  it('is a secondary medium button with a 16 px icon by default, and stays quiet while disabled', () => {
    const onclick = vi.fn();
    const { target } = show(Button, { icon: 'trash', disabled: true, onclick, children: text('<span>Delete</span>') });
    const button = target.querySelector('button')!;
    expect(button.className.split(' ').slice(0, 3)).toEqual(['button', 'secondary', 'md']);
    expect(button.querySelector('svg')!.getAttribute('width')).toBe('16');
    button.click();
    expect(onclick).not.toHaveBeenCalled();
  });
});

describe('standard transitions', () => {
  afterEach(() => motion().choose(false));
  const node = () => document.body.appendChild(document.createElement('div'));

  it('take their durations and delays, and none under reduced motion', () => {
    const timings = () =>
      [
        fade(node()),
        blur_out(node()),
        blur_in(node()),
        quick_fade_out(node()),
        late_fade_in(node()),
        slide(node(), { short: true }),
        page_in(node())(),
        page_out(node(), { frames: true })(),
        page_out(node(), { frames: false })(),
      ].map(
        (config) => [config.duration, config.delay ?? 0],
      );
    expect(timings()).toEqual([
      [400, 0],
      [220, 0],
      [300, 60],
      [140, 0],
      [220, 90],
      [240, 0],
      [510, 0],
      [140, 0],
      [140, 0],
    ]);
    motion().choose(true);
    expect(timings().flat().every((value) => value === 0)).toBe(true);
  });

  it('blur out and in start and end sharp and opaque', () => {
    const out = blur_out(node()).css!;
    const into = blur_in(node()).css!;
    expect([out(1, 0), into(1, 0)]).toEqual(['opacity: 1; filter: blur(0px) brightness(1)', 'opacity: 1; filter: blur(0px) brightness(1)']);
    expect(out(0, 1)).toBe('opacity: 0; filter: blur(8px) brightness(1.9)');
    expect(into(0, 1)).toBe('opacity: 0; filter: blur(8px) brightness(1.9)');
  });

  // A page comes in by one animation of the engine's, begun when Svelte starts the transition, the
  // wait before it included; a page goes out by the opacity the page's thread sets on each frame
  // from the change's first frame, or by one animation of the engine's begun at once.
  it('bring a page in from 10 px below and transparent after 90 ms, in one animation begun at once', () => {
    const element = node();
    const animate = vi.spyOn(element, 'animate');
    const config = page_in(element)();
    expect(animate).toHaveBeenCalledTimes(1);
    const [keyframes, options] = animate.mock.calls[0] as [Keyframe[], KeyframeAnimationOptions];
    // The keyframe nearest `ms` into the animation, without its offset.
    const at = (ms: number) => {
      const offset = ms / Number(options.duration);
      const nearest = keyframes.reduce((best, key) => (Math.abs(key.offset! - offset) < Math.abs(best.offset! - offset) ? key : best));
      const { offset: _, ...style } = nearest;
      return style;
    };
    expect([config.delay ?? 0, options.duration, config.css, config.tick]).toEqual([0, 510, undefined, undefined]);
    expect([at(0), at(80)]).toEqual([
      { opacity: 0, transform: 'translateY(10px)' },
      { opacity: 0, transform: 'translateY(10px)' },
    ]);
    expect(at(300).opacity).toBeGreaterThan(0.5);
    expect(at(510)).toEqual({ opacity: 1, transform: 'translateY(0px)' });
    expect(element.style.opacity).toBe('');
  });

  describe('a page going out', () => {
    beforeEach(() => vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] }));
    afterEach(() => vi.useRealTimers());

    /** Checks the engine's fade of `element` begun by `animate`: over 0 beneath, to 0 at 140 ms,
     * held at 0 long after. */
    const expect_engine_fade = (element: HTMLElement, call: [Keyframe[], KeyframeAnimationOptions]) => {
      const [keyframes, options] = call;
      const total = Number(options.duration);
      expect(element.style.opacity).toBe('0');
      expect(total).toBeGreaterThanOrEqual(140 + 2000);
      expect(keyframes.map(({ opacity, offset }) => [opacity, offset === undefined ? undefined : offset! * total])).toEqual([
        [1, undefined],
        [0, 140],
        [0, undefined],
      ]);
    };
    /** Checks a fade by the page's own frames that began in the first frame, 16 ms in. */
    const expect_frames_fade = (element: HTMLElement) => {
      expect(element.style.opacity).toBe('1');
      vi.advanceTimersByTime(64);
      expect(Number(element.style.opacity)).toBeCloseTo(0.5, 1);
      vi.advanceTimersByTime(100);
      expect(element.style.opacity).toBe('0');
      vi.advanceTimersByTime(1000);
      expect([element.style.opacity, vi.getTimerCount()]).toEqual(['0', 0]);
    };

    it('fades by its own frames from the first frame to 0 over 140 ms and stays at 0, with no animation of the engine', () => {
      const element = node();
      const animate = vi.spyOn(element, 'animate');
      const config = page_out(element, { frames: true })();
      expect([config.duration, config.css, config.tick, element.style.opacity]).toEqual([140, undefined, undefined, '']);
      vi.advanceTimersByTime(16);
      expect_frames_fade(element);
      expect(animate).not.toHaveBeenCalled();
    });

    it('fades by one animation of the engine begun at once', () => {
      const element = node();
      const animate = vi.spyOn(element, 'animate');
      const config = page_out(element, { frames: false })();
      expect([config.duration, config.css, config.tick]).toEqual([140, undefined, undefined]);
      expect_engine_fade(element, animate.mock.calls[0] as [Keyframe[], KeyframeAnimationOptions]);
      vi.advanceTimersByTime(1000);
      expect([animate.mock.calls.length, vi.getTimerCount()]).toEqual([1, 0]);
    });

    // Asked in the first frame whether its own frames may fade it, the page is faded by the
    // engine's animation until then, and by its own frames from then on where the answer is yes.
    it.each([
      ['keeps', false, 'running'],
      ['gives up', true, 'idle'],
    ])("%s the engine's animation begun at once where the first frame answers %s", (_, answer, state) => {
      const element = node();
      const animate = vi.spyOn(element, 'animate');
      const frames = vi.fn(() => answer);
      page_out(element, { frames })();
      expect(frames).not.toHaveBeenCalled();
      expect_engine_fade(element, animate.mock.calls[0] as [Keyframe[], KeyframeAnimationOptions]);
      vi.advanceTimersByTime(16);
      const engine = animate.mock.results[0].value as Animation;
      expect([frames.mock.calls.length, engine.playState]).toEqual([1, state]);
      if (answer) expect_frames_fade(element);
      else expect(element.style.opacity).toBe('0');
    });

    // Svelte starts the same element's fade in again when a page going out is brought back at
    // once, and its fade out again when it leaves once more.
    it('gives up the fade before when it is brought back or leaves again', async () => {
      const element = node();
      const animate = vi.spyOn(element, 'animate');
      const [coming, going] = [page_in(element), page_out(element, { frames: true })];
      coming();
      // The unit tests' animations end in the next microtask.
      await Promise.resolve();
      going();
      vi.advanceTimersByTime(48);
      const leaving = Number(element.style.opacity);
      expect(leaving).toBeGreaterThan(0);
      expect(leaving).toBeLessThan(1);
      coming();
      const [first, second] = animate.mock.results.map((result) => result.value as Animation);
      expect([first.playState, second.playState, element.style.opacity]).toEqual(['idle', 'running', '']);
      vi.advanceTimersByTime(500);
      expect(element.style.opacity).toBe('');
      going();
      expect(second.playState).toBe('idle');
      vi.advanceTimersByTime(200);
      expect(element.style.opacity).toBe('0');
    });

    it("gives up the engine's fade out when it is brought back, before the first frame's question and after", () => {
      const element = node();
      const animate = vi.spyOn(element, 'animate');
      const frames = vi.fn(() => false);
      const going = page_out(element, { frames });
      const animations = () => animate.mock.results.map((result) => result.value as Animation);
      going();
      page_in(element)();
      vi.advanceTimersByTime(100);
      expect([frames.mock.calls.length, animations().map((animation) => animation.playState), element.style.opacity]).toEqual([0, ['idle', 'running'], '']);
      going();
      vi.advanceTimersByTime(16);
      page_in(element)();
      expect([frames.mock.calls.length, animations().map((animation) => animation.playState), element.style.opacity]).toEqual([1, ['idle', 'idle', 'idle', 'running'], '']);
    });

    it('takes away at once under reduced motion', () => {
      motion().choose(true);
      const element = node();
      expect(page_out(element, { frames: () => true })().duration).toBe(0);
      expect(element.style.opacity).toBe('0');
    });
  });

  it('stop a leaving element from taking input at once', () => {
    expect(quick_fade_out(node()).css!(0.9, 0.1)).toContain('pointer-events: none');
  });
});
