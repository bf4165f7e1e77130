// The pointer-following light and tilt of flashcards. One pointer listener serves every card;
// moving the mouse or pen wakes the cards, which then animate frame by frame until their light
// has settled. A card sets on its element the light's place (--light-x, --light-y, in px) and
// strength (--light), and turns the element slightly towards the pointer while its front shows.
import { motion } from './motion.svelte';

const REACH = 56;
const GLIDE_TAU = 0.06;
const RISE_TAU = 0.12;
const FALL_TAU = 0.3;
const FIRST_DT = 1 / 60;
const MAX_DT = 0.05;

let pointer: { x: number; y: number } | null = null;
const cards = new Set<CardLight>();
let listening = false;

function listen(): void {
  if (listening) return;
  listening = true;
  window.addEventListener(
    'pointermove',
    (event) => {
      if (event.pointerType !== 'mouse' && event.pointerType !== 'pen') return;
      pointer = { x: event.clientX, y: event.clientY };
      for (const card of cards) card.wake();
    },
    { passive: true },
  );
  const clear = () => {
    pointer = null;
    for (const card of cards) card.wake();
  };
  document.documentElement.addEventListener('pointerleave', clear);
  window.addEventListener('blur', clear);
}

function smoothstep(r: number): number {
  return r * r * (3 - 2 * r);
}

/** The strength the light heads for with the pointer at (x, y) and the card's rectangle. */
export function target_strength(
  rect: { left: number; top: number; right: number; bottom: number },
  at: { x: number; y: number } | null,
): number {
  if (!at) return 0;
  const dx = Math.max(rect.left - at.x, 0, at.x - rect.right);
  const dy = Math.max(rect.top - at.y, 0, at.y - rect.bottom);
  return 1 - smoothstep(Math.min(1, Math.hypot(dx, dy) / REACH));
}

export interface LightOptions {
  enabled: boolean;
  /** No tilt while the back shows. */
  revealed: boolean;
}

class CardLight {
  private x = 0;
  private y = 0;
  private strength = 0;
  private gliding = false;
  private frame: number | null = null;
  private last: number | null = null;

  constructor(
    private readonly node: HTMLElement,
    public options: LightOptions,
  ) {}

  private active(): boolean {
    if (!this.options.enabled || document.visibilityState !== 'visible' || motion().reduced) return false;
    if (this.node.closest('[data-motion="paused"]')) return false;
    const rect = this.node.getBoundingClientRect();
    return (
      rect.bottom > -REACH &&
      rect.top < window.innerHeight + REACH &&
      rect.right > -REACH &&
      rect.left < window.innerWidth + REACH
    );
  }

  wake(): void {
    if (!this.active()) {
      if (this.strength !== 0) {
        this.strength = 0;
        this.apply();
      }
      return;
    }
    if (this.strength >= 0.02) this.gliding = true;
    if (this.frame === null) {
      this.last = null;
      this.frame = requestAnimationFrame((time) => this.step(time));
    }
  }

  private step(time: number): void {
    this.frame = null;
    const dt = this.last === null ? FIRST_DT : Math.min(MAX_DT, (time - this.last) / 1000);
    this.last = time;
    const rect = this.node.getBoundingClientRect();
    const goal = target_strength(rect, pointer);
    if (pointer) {
      const tx = pointer.x - rect.left;
      const ty = pointer.y - rect.top;
      if (this.gliding) {
        const k = 1 - Math.exp(-dt / GLIDE_TAU);
        this.x += (tx - this.x) * k;
        this.y += (ty - this.y) * k;
        if (Math.hypot(tx - this.x, ty - this.y) < 0.5) {
          this.x = tx;
          this.y = ty;
          this.gliding = false;
        }
      } else {
        this.x = tx;
        this.y = ty;
      }
    } else {
      this.gliding = false;
    }
    const tau = goal > this.strength ? RISE_TAU : FALL_TAU;
    this.strength += (goal - this.strength) * (1 - Math.exp(-dt / tau));
    if (Math.abs(goal - this.strength) < 0.002) this.strength = goal;
    this.apply(rect);
    if (this.gliding || this.strength !== goal) {
      this.frame = requestAnimationFrame((next) => this.step(next));
    }
  }

  private apply(rect: { width: number; height: number } = this.node.getBoundingClientRect()): void {
    const style = this.node.style;
    style.setProperty('--light-x', `${this.x.toFixed(1)}px`);
    style.setProperty('--light-y', `${this.y.toFixed(1)}px`);
    style.setProperty('--light', this.strength.toFixed(3));
    if (this.options.revealed || this.strength === 0 || rect.width === 0 || rect.height === 0) {
      style.transform = '';
      return;
    }
    const across = (this.x / rect.width) * 2 - 1;
    const down = (this.y / rect.height) * 2 - 1;
    const x = Math.max(-1, Math.min(1, across));
    const y = Math.max(-1, Math.min(1, down));
    style.transform = `rotateX(${(-1.2 * y * this.strength).toFixed(3)}deg) rotateY(${(1.6 * x * this.strength).toFixed(3)}deg)`;
  }

  stop(): void {
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
  }
}

/** The light and tilt of one card, on its tilt layer. */
export function card_light(node: HTMLElement, options: LightOptions) {
  listen();
  const light = new CardLight(node, options);
  cards.add(light);
  return {
    update(next: LightOptions) {
      light.options = next;
      light.wake();
    },
    destroy() {
      light.stop();
      cards.delete(light);
    },
  };
}
