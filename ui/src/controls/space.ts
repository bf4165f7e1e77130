// The stars of the moving background: each layer's tiles are drawn once per start from a seeded
// generator, with every star repeated at its wrapped positions so that the tiles repeat
// seamlessly.

/** The seeded generator Mulberry32: each draw advances the state by 1831565813. */
export function mulberry32(seed: number): () => number {
  let state = seed | 0;
  return () => {
    state = (state + 1831565813) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const STAR_COLOURS = ['#ffffff', '#ffffff', '#ffffff', '#ffffff', '#ead9ff', '#d9b8ff', '#ffc2de'];
export const HALO_COLOUR = '#f3e6ff';

export interface StarSet {
  count: number;
  seed: number;
  radius: [number, number];
  opacity: [number, number];
  /** Stars whose radius exceeds this get a halo; null for none. */
  haloFrom: number | null;
}

export interface StarLayer {
  name: 'far' | 'mid' | 'near';
  width: number;
  height: number;
  /** How far the layer leans with the pointer, in px. */
  lean: number;
  stars: StarSet;
  twinkle: StarSet | null;
  twinkleSeconds: number;
  driftSeconds: number;
}

export const STAR_LAYERS: readonly StarLayer[] = [
  {
    name: 'far', width: 512, height: 256, lean: 5,
    stars: { count: 110, seed: 11, radius: [0.35, 0.8], opacity: [0.1, 0.38], haloFrom: null },
    twinkle: null, twinkleSeconds: 0, driftSeconds: 480,
  },
  {
    name: 'mid', width: 640, height: 320, lean: 10,
    stars: { count: 36, seed: 29, radius: [0.5, 1.05], opacity: [0.24, 0.62], haloFrom: null },
    twinkle: { count: 12, seed: 47, radius: [0.65, 1.2], opacity: [0.5, 0.92], haloFrom: null },
    twinkleSeconds: 4.6, driftSeconds: 300,
  },
  {
    name: 'near', width: 768, height: 384, lean: 18,
    stars: { count: 10, seed: 61, radius: [0.85, 1.55], opacity: [0.45, 0.85], haloFrom: 1.05 },
    twinkle: { count: 4, seed: 83, radius: [1.05, 1.7], opacity: [0.7, 1], haloFrom: 1 },
    twinkleSeconds: 6.8, driftSeconds: 190,
  },
];

export interface Star {
  x: number;
  y: number;
  r: number;
  opacity: number;
  colour: string;
  /** The halo's radius, or 0 for none. */
  halo: number;
}

/** The stars of one set, drawn in order: x, y, radius, opacity, colour. */
export function draw_stars(set: StarSet, width: number, height: number): Star[] {
  const next = mulberry32(set.seed);
  const stars: Star[] = [];
  for (let i = 0; i < set.count; i += 1) {
    const x = next() * width;
    const y = next() * height;
    const r = set.radius[0] + (set.radius[1] - set.radius[0]) * next() ** 2.4;
    const opacity = set.opacity[0] + (set.opacity[1] - set.opacity[0]) * next();
    const colour = STAR_COLOURS[Math.floor(next() * STAR_COLOURS.length)];
    const halo = set.haloFrom !== null && r > set.haloFrom ? 3.6 * r : 0;
    stars.push({ x, y, r, opacity, colour, halo });
  }
  return stars;
}

/** The positions at which a star is drawn on its tile: of its nine wrapped positions (offsets
 * −w, 0, w by −h, 0, h), those whose drawing reaches into the tile. */
export function wrapped_positions(star: Star, width: number, height: number): [number, number][] {
  const reach = Math.max(star.r, star.halo);
  const positions: [number, number][] = [];
  for (const dx of [-width, 0, width]) {
    for (const dy of [-height, 0, height]) {
      const x = star.x + dx;
      const y = star.y + dy;
      if (x + reach > 0 && x - reach < width && y + reach > 0 && y - reach < height) positions.push([x, y]);
    }
  }
  return positions;
}

/** Draws a set of stars on a tile's canvas context. */
export function paint_tile(context: CanvasRenderingContext2D, set: StarSet, width: number, height: number): void {
  for (const star of draw_stars(set, width, height)) {
    for (const [x, y] of wrapped_positions(star, width, height)) {
      if (star.halo > 0) {
        const glow = context.createRadialGradient(x, y, 0, x, y, star.halo);
        glow.addColorStop(0, HALO_COLOUR);
        glow.addColorStop(1, 'transparent');
        context.globalAlpha = 0.42 * star.opacity;
        context.fillStyle = glow;
        context.beginPath();
        context.arc(x, y, star.halo, 0, Math.PI * 2);
        context.fill();
      }
      context.globalAlpha = star.opacity;
      context.fillStyle = star.colour;
      context.beginPath();
      context.arc(x, y, star.r, 0, Math.PI * 2);
      context.fill();
    }
  }
  context.globalAlpha = 1;
}

/** A random number in [low, high). */
export function between(low: number, high: number, random: () => number = Math.random): number {
  return low + (high - low) * random();
}
