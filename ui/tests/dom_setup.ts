import { LOCALES, load_locale } from '../src/lib/i18n/catalog';

// jsdom has no Web Animations: in the unit tests every element animation (the components'
// transitions among them) finishes in the next microtask.
if (typeof Element.prototype.animate !== 'function') {
  Element.prototype.animate = function animate() {
    const animation = {
      playState: 'running',
      effect: null,
      currentTime: 0,
      onfinish: null as null | (() => void),
      oncancel: null as null | (() => void),
      cancel() {
        animation.playState = 'idle';
        animation.oncancel?.();
      },
      finish() {},
      pause() {},
      play() {},
    };
    queueMicrotask(() => {
      if (animation.playState !== 'running') return;
      animation.playState = 'finished';
      animation.onfinish?.();
    });
    return animation as unknown as Animation;
  };
}

// jsdom has no ResizeObserver either: components that follow their size see no change.
if (typeof globalThis.ResizeObserver !== 'function') {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

// The page loads an interface language's table when it is first wanted; the unit tests have every
// table at hand from the start.
await Promise.all(LOCALES.map((locale) => load_locale(locale)));
