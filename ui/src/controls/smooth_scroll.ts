// Scrolling of card faces: a wheel turn over a face that can scroll glides there instead of
// jumping, and the face marks which of its edges have more text beyond them (data-more-above,
// data-more-below) so that they fade. Both marks come from one measurement, taken again whenever
// the face scrolls or the face or its content changes size.
import { motion } from './motion.svelte';

const LINE_PX = 40;
const JUMP_BELOW_PX = 40;
const SHARE = 0.28;
const EDGE_PX = 2;

/** The wheel's distance in pixels. */
export function wheel_distance(event: Pick<WheelEvent, 'deltaY' | 'deltaMode'>, pageHeight: number): number {
  if (event.deltaMode === 1) return event.deltaY * LINE_PX;
  if (event.deltaMode === 2) return event.deltaY * pageHeight;
  return event.deltaY;
}

export function smooth_scroll(node: HTMLElement) {
  let target: number | null = null;
  let frame: number | null = null;

  const edges = () => {
    const above = node.scrollTop > EDGE_PX;
    const below = node.scrollHeight - node.clientHeight - node.scrollTop > EDGE_PX;
    node.toggleAttribute('data-more-above', above);
    node.toggleAttribute('data-more-below', below);
  };

  const stop = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    target = null;
  };

  const step = () => {
    frame = null;
    if (target === null) return;
    const left = target - node.scrollTop;
    if (Math.abs(left) < 1) {
      node.scrollTop = target;
      target = null;
      return;
    }
    const before = node.scrollTop;
    const move = Math.sign(left) * Math.max(1, Math.abs(left) * SHARE);
    node.scrollTop = before + move;
    if (node.scrollTop === before) {
      target = null;
      return;
    }
    frame = requestAnimationFrame(step);
  };

  const wheel = (event: WheelEvent) => {
    const room = node.scrollHeight - node.clientHeight;
    if (event.ctrlKey || room <= 0) return;
    event.preventDefault();
    const from = target ?? node.scrollTop;
    const next = Math.max(0, Math.min(room, from + wheel_distance(event, node.clientHeight)));
    const distance = Math.abs(next - node.scrollTop);
    if (motion().reduced || distance < JUMP_BELOW_PX) {
      stop();
      node.scrollTop = next;
      return;
    }
    target = next;
    if (frame === null) frame = requestAnimationFrame(step);
  };

  node.addEventListener('wheel', wheel, { passive: false });
  node.addEventListener('scroll', edges, { passive: true });
  // The content (the face's child elements) is watched as well: text that grows or shrinks inside a
  // face that keeps its size, as when the card's scale or a font reaches it after the first layout,
  // changes what lies beyond the edges without a scroll.
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(edges) : null;
  observer?.observe(node);
  for (const child of node.children) observer?.observe(child, { box: 'border-box' });
  edges();
  return {
    destroy() {
      stop();
      observer?.disconnect();
      node.removeEventListener('wheel', wheel);
      node.removeEventListener('scroll', edges);
    },
  };
}
