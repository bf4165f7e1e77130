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

/** A rectangle in whole pixels. */
export interface StarWindow {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The small windows onto a tile, repeated over an area, that show all of its stars: one square
 * around each star drawn at every repetition that reaches into the area, one pixel wider than the
 * star for its smoothed edge, in whole pixels; windows that would overlap are joined into one, so
 * no pixel of the tile shows twice. The twinkling stars fade through such windows, because a fading
 * layer as large as the window would be blended anew over its whole area on every frame. */
export function star_windows(stars: Star[], tile: { width: number; height: number }, area: { width: number; height: number }): StarWindow[] {
  const boxes: { left: number; top: number; right: number; bottom: number }[] = [];
  const across = Math.ceil(area.width / tile.width);
  const down = Math.ceil(area.height / tile.height);
  for (const star of stars) {
    const reach = Math.max(star.r, star.halo) + 1;
    for (let i = -1; i <= across; i += 1) {
      for (let j = -1; j <= down; j += 1) {
        const x = star.x + i * tile.width;
        const y = star.y + j * tile.height;
        const box = {
          left: Math.floor(x - reach),
          top: Math.floor(y - reach),
          right: Math.ceil(x + reach),
          bottom: Math.ceil(y + reach),
        };
        if (box.right > 0 && box.left < area.width && box.bottom > 0 && box.top < area.height) boxes.push(box);
      }
    }
  }
  // Join overlapping boxes until none overlap (a join can make a box reach another).
  for (let joined = true; joined; ) {
    joined = false;
    for (let a = 0; a < boxes.length && !joined; a += 1) {
      for (let b = a + 1; b < boxes.length; b += 1) {
        const [p, q] = [boxes[a], boxes[b]];
        if (p.left < q.right && q.left < p.right && p.top < q.bottom && q.top < p.bottom) {
          boxes[a] = {
            left: Math.min(p.left, q.left),
            top: Math.min(p.top, q.top),
            right: Math.max(p.right, q.right),
            bottom: Math.max(p.bottom, q.bottom),
          };
          boxes.splice(b, 1);
          joined = true;
          break;
        }
      }
    }
  }
  return boxes.map((box) => ({ left: box.left, top: box.top, width: box.right - box.left, height: box.bottom - box.top }));
}

/** A random number in [low, high). */
export function between(low: number, high: number, random: () => number = Math.random): number {
  return low + (high - low) * random();
}
