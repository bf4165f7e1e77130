// The interface's standard transitions (t runs from 0 to 1 on entry and back on exit). Every
// duration goes through the motion preference, so under reduced motion they take no time.
import { cubicOut } from 'svelte/easing';
import type { TransitionConfig } from 'svelte/transition';
import { duration } from './motion.svelte';

function own_opacity(node: Element): number {
  return Number(getComputedStyle(node).opacity) || 1;
}

/** Opacity t times the element's own, over 400 ms. */
export function fade(node: Element, { delay = 0, ms = 400 }: { delay?: number; ms?: number } = {}): TransitionConfig {
  const opacity = own_opacity(node);
  return { delay: duration(delay), duration: duration(ms), css: (t) => `opacity: ${t * opacity}` };
}

/** Height (or width) with paddings, margins and borders growing from 0; the short form takes
 * 240 ms with opacity t², the long one 400 ms with opacity min(20 t, 1). */
export function slide(
  node: Element,
  { axis = 'y', short = false }: { axis?: 'x' | 'y'; short?: boolean } = {},
): TransitionConfig {
  const style = getComputedStyle(node);
  const opacity = Number(style.opacity) || 1;
  const [size, first, last] =
    axis === 'y' ? (['height', 'top', 'bottom'] as const) : (['width', 'left', 'right'] as const);
  const length = parseFloat(style[size]);
  const sides = [first, last].map((side) => ({
    padding: parseFloat(style.getPropertyValue(`padding-${side}`)),
    margin: parseFloat(style.getPropertyValue(`margin-${side}`)),
    border: parseFloat(style.getPropertyValue(`border-${side}-width`)),
    side,
  }));
  return {
    duration: duration(short ? 240 : 400),
    easing: cubicOut,
    css: (t) =>
      `overflow: hidden; opacity: ${(short ? t * t : Math.min(t * 20, 1)) * opacity}; ${size}: ${t * length}px; ` +
      sides
        .map(
          ({ side, padding, margin, border }) =>
            `padding-${side}: ${t * padding}px; margin-${side}: ${t * margin}px; border-${side}-width: ${t * border}px;`,
        )
        .join(' '),
  };
}

function blur_filter(v: number): string {
  return `filter: blur(${8 * v}px) brightness(${1 + 0.9 * v})`;
}

/** Leaving: over 220 ms the element fades and blurs brighter. */
export function blur_out(_node: Element): TransitionConfig {
  return {
    duration: duration(220),
    css: (t) => {
      const u = 1 - t;
      return `opacity: ${1 - u * u * u}; ${blur_filter(cubicOut(Math.min(1, 1.6 * u)))}`;
    },
  };
}

/** Entering: after 60 ms, over 300 ms, the element comes out of a bright blur. */
export function blur_in(_node: Element): TransitionConfig {
  return {
    delay: duration(60),
    duration: duration(300),
    css: (t) => `opacity: ${cubicOut(Math.min(1, 2.2 * t))}; ${blur_filter(1 - cubicOut(t))}`,
  };
}

/** Leaving in 140 ms; the element stops taking input at once. */
export function quick_fade_out(node: Element): TransitionConfig {
  const opacity = own_opacity(node);
  return { duration: duration(140), css: (t) => `opacity: ${t * opacity}; pointer-events: none` };
}

/** Entering in 220 ms after 90 ms. */
export function late_fade_in(node: Element): TransitionConfig {
  return fade(node, { delay: 90, ms: 220 });
}

/** Where a page's fade stands, so that the next fade of the same element takes over from it: a page
 * left and brought back at once (a quick click back in the sidebar) is the same element, which
 * Svelte fades in again from its fade out, and out again from its fade in. */
interface PageFade {
  /** Ends the fade where it is; answers the page's opacity there. */
  stop(): number;
}
const page_fades = new WeakMap<Element, PageFade>();

/** A fade run by `animation`: stopped, it answers the opacity the animation had reached, or `ended`
 * once it has run out. */
function animation_fade(node: Element, animation: Animation, ended: number): PageFade {
  return {
    stop: () => {
      const shown = animation.playState === 'running' ? Number(getComputedStyle(node).opacity) : ended;
      animation.cancel();
      return shown;
    },
  };
}

/** A page coming in: after 90 ms, over 420 ms, it fades in while rising 10 px into place, as one
 * animation of the engine's own begun at once (t sampled about every 16 ms). The engine's
 * compositor runs the animation by itself while the page's thread is busy building the page;
 * Svelte's own fade is two animations, a wait and the fade, and the second starts only when the
 * page's thread has seen the first end: on a busy machine the compositor drew the page at full
 * opacity in its place before its fade began. Nothing is read from the page's style as it comes in
 * (pages have no opacity or transform of their own): reading it would work out the styles and layout of the whole
 * window, the page just replaced and a long sidebar included, one more time in the click that
 * changes the page. Begun from Svelte's deferred form, each time Svelte starts the fade. */
export function page_in(node: Element): () => TransitionConfig {
  const [wait, fade] = [duration(90), duration(420)];
  const total = wait + fade;
  const steps = Math.max(1, Math.ceil(total / 16));
  const keyframes = Array.from({ length: steps + 1 }, (_, step) => {
    const shown = cubicOut(Math.max(0, ((step / steps) * total - wait) / Math.max(1, fade)));
    return { opacity: shown, transform: `translateY(${10 * (1 - shown)}px)`, offset: step / steps };
  });
  return () => {
    page_fades.get(node)?.stop();
    (node as HTMLElement).style.opacity = '';
    page_fades.set(node, animation_fade(node, node.animate(keyframes, { duration: total }), 1));
    return { duration: total };
  };
}

/** How long a page gone out by the engine's animation stays at opacity 0 by that animation, beyond
 * the time Svelte keeps it: until a busy page's thread takes it away. An animation that had run
 * out let the compositor draw the page's layer at an opacity of the fade's first frames for a
 * picture, rather than the 0 beneath it. */
const GONE_HOLD_MS = 5000;

/** A leaving page's opacity falling from `from` to 0 over `ms`, set by the page's own thread on each
 * frame from the frame at `began`, then held at 0. */
function fade_by_frames(node: HTMLElement, from: number, ms: number, began: number): PageFade {
  let shown = from;
  let frame = 0;
  const step = (now: number) => {
    shown = from * (1 - Math.min(1, Math.max(0, now - began) / ms));
    node.style.opacity = String(shown);
    if (shown > 0) frame = requestAnimationFrame(step);
  };
  step(began);
  return {
    stop: () => {
      cancelAnimationFrame(frame);
      return shown;
    },
  };
}

/** A leaving page's opacity falling from `from` to 0 over `ms` by one animation of the engine's own,
 * begun at once over an opacity of 0 beneath, then held at 0 for `GONE_HOLD_MS`. */
function fade_by_engine(node: HTMLElement, from: number, ms: number): PageFade {
  node.style.opacity = '0';
  const animation = node.animate(
    [{ opacity: from }, { opacity: 0, offset: ms / (ms + GONE_HOLD_MS) }, { opacity: 0 }],
    { duration: ms + GONE_HOLD_MS },
  );
  return animation_fade(node, animation, 0);
}

/** A page going out: over 140 ms its opacity falls to 0, from where a fade in it cuts short had
 * brought it, and stays there until Svelte takes it away. The window then must not show it again.
 * The compositor may draw a layer that is new in the change's first frame before its tiles are
 * painted, and the old page then vanishes for a picture or two and comes back. So the fade keeps
 * the page where it was already painted (`frames`):
 * - an animation of the engine's makes the page a layer of its own: the old page vanished and came
 *   back at 60 to 70 % on a fifth to a third of the entries into study on a quick machine, from a
 *   long deck page and from a short one alike. There the page's own thread sets its opacity on
 *   each frame (`frames` true), and the page stays in the layer it was painted in.
 * - where the page area starts scrolling with the page coming in, its scrolling layer is the new
 *   one, and a fade set by the page's thread vanished with it on 4 of 10 changes from Today to a
 *   long page. There the engine's animation keeps the old page in a layer of its own (`frames`
 *   false), begun with the change itself: begun in its first frame, it vanished on 7 of 10.
 * Whether the area starts scrolling shows only in the layout of the change's first frame: a
 * question for then (`frames` a function) has the engine's animation begun at once and given up
 * in that frame, before it is drawn, where the answer is yes. */
export function page_out(node: Element, { frames }: { frames: boolean | (() => boolean) }): () => TransitionConfig {
  const ms = duration(140);
  const page = node as HTMLElement;
  return () => {
    const from = page_fades.get(node)?.stop() ?? 1;
    if (ms === 0) {
      page.style.opacity = '0';
      return { duration: 0 };
    }
    const engine = frames === true ? null : fade_by_engine(page, from, ms);
    let first = 0;
    if (frames !== false)
      first = requestAnimationFrame((now) => {
        if (typeof frames === 'function' && !frames()) return;
        engine?.stop();
        page_fades.set(node, fade_by_frames(page, from, ms, now));
      });
    page_fades.set(node, {
      stop: () => {
        cancelAnimationFrame(first);
        return engine?.stop() ?? from;
      },
    });
    return { duration: ms };
  };
}

export const SIZE_EASING = 'cubic-bezier(0.22, 1, 0.36, 1)';

/** Follows the element's size: a change of 0.5 px or more animates from the old width and height
 * to the new ones over 260 ms, hiding overflow meanwhile; not under reduced motion and not from a
 * zero size. While the animation runs the element is not observed: the animation sets the size
 * at once, and a size change made from the observer's own notification is a loop the engines
 * report as an error. */
export function size_follow(node: HTMLElement): { destroy(): void } {
  if (typeof ResizeObserver !== 'function') return { destroy() {} };
  let last = { width: node.offsetWidth, height: node.offsetHeight };
  let running: Animation | null = null;
  let destroyed = false;
  const observer = new ResizeObserver(() => {
    const next = { width: node.offsetWidth, height: node.offsetHeight };
    const from = last;
    last = next;
    const changed = Math.abs(next.width - from.width) >= 0.5 || Math.abs(next.height - from.height) >= 0.5;
    if (!changed || from.width === 0 || from.height === 0 || duration(260) === 0) return;
    observer.unobserve(node);
    const overflow = node.style.overflow;
    node.style.overflow = 'hidden';
    running = node.animate(
      [
        { width: `${from.width}px`, height: `${from.height}px` },
        { width: `${next.width}px`, height: `${next.height}px` },
      ],
      { duration: 260, easing: SIZE_EASING },
    );
    const done = () => {
      node.style.overflow = overflow;
      running = null;
      last = { width: node.offsetWidth, height: node.offsetHeight };
      if (!destroyed) observer.observe(node);
    };
    running.onfinish = done;
    running.oncancel = done;
  });
  observer.observe(node);
  return {
    destroy() {
      destroyed = true;
      observer.disconnect();
      running?.cancel();
    },
  };
}
