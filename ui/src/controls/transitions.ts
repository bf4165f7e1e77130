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

/** The fade each page element runs, so that the next one takes its place. */
const page_fades = new WeakMap<Element, Animation>();

/** A page's fade, run as one animation of the engine's own that starts at once, `frame(t)` sampled
 * about every 16 ms of `ms` (t from 0 to 1 over its time), over the element's resting style
 * `rest`; the animation then holds `frame(1)` for `hold` ms more. The engine's compositor runs the
 * animation by itself while the page's thread is busy, and once the animation has run out it draws
 * the element as its layer was last given it, whatever the page's thread has not yet done: so the
 * fade may not leave any state for a later step of the page's thread to set. Svelte's own fade is
 * two animations, a wait and the fade, and the second starts only when the page's thread has seen
 * the first end: on a busy machine the compositor drew a page coming in at full opacity in its
 * place before its fade began, and a page going out, whose opacity beneath the fade was set on the
 * fade's first frame, at full opacity again once the fade had run out, until the page's thread
 * took it away. Svelte keeps the element for `ms` and takes it away after.
 *
 * The fade is begun from Svelte's deferred form (a function it calls each time it starts the
 * transition), and cancels the element's fade before it: a page left and brought back at once
 * (a quick click back in the sidebar) is the same element, which Svelte fades in again from its
 * fade out. Begun once, the page brought back kept the opacity of 0 and the held fade out of its
 * leaving, and stayed undrawn until the next page change. */
function page_fade(node: Element, ms: number, frame: (t: number) => Keyframe, rest: string, hold = 0): () => TransitionConfig {
  const steps = Math.max(1, Math.ceil(ms / 16));
  const total = ms + hold;
  const keyframes = Array.from({ length: steps + 1 }, (_, step) => ({ ...frame(step / steps), offset: ((step / steps) * ms) / Math.max(1, total) }));
  if (hold > 0) keyframes.push({ ...frame(1), offset: 1 });
  return () => {
    page_fades.get(node)?.cancel();
    (node as HTMLElement).style.opacity = rest;
    page_fades.set(node, node.animate(keyframes, { duration: total }));
    return { duration: ms };
  };
}

/** A page coming in: after 90 ms, over 420 ms, it fades in while rising 10 px into place. Nothing
 * is read from the page's style (pages have no opacity or transform of their own): reading it
 * would work out the styles and layout of the whole window, the page just replaced and a long
 * sidebar included, one more time in the click that changes the page. */
export function page_in(node: Element): () => TransitionConfig {
  const [wait, fade] = [duration(90), duration(420)];
  const total = wait + fade;
  return page_fade(
    node,
    total,
    (t) => {
      const shown = cubicOut(Math.max(0, (t * total - wait) / Math.max(1, fade)));
      return { opacity: shown, transform: `translateY(${10 * (1 - shown)}px)` };
    },
    '',
  );
}

/** How long a page gone out stays at opacity 0 by its own animation, beyond the time Svelte keeps
 * it: until a busy page's thread takes it away. The layer the engine made for the fade may have
 * been given an opacity of the fade's first frames rather than the 0 beneath it (when the fade ran
 * on the page's thread a frame or two before the compositor took it over), and an animation that
 * had run out showed the old page again at that opacity for a picture, as a page came into study
 * on a quick machine. */
const GONE_HOLD_MS = 5000;

/** A page going out: it fades out over 140 ms, over an opacity of 0 beneath (nothing read from its
 * style, as for `page_in`), and stays transparent by its animation until it is taken away. */
export function page_out(node: Element): () => TransitionConfig {
  return page_fade(node, duration(140), (t) => ({ opacity: 1 - t }), '0', GONE_HOLD_MS);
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
