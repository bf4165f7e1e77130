// What a picture of the window holds, read by its ink: the light text and lines of the pages and
// controls, which the dark sky behind them never reaches but for its brightest stars.
import type { Pixels } from './png';
import type { Box } from './webdriver';

/** How light a pixel is: its darkest channel, so that only near-white text and lines count. */
export const light = (picture: Pixels, at: number) => Math.min(picture.data[at], picture.data[at + 1], picture.data[at + 2]);

/** Light enough to be text or a line. */
export const INK = 160;

/** The box grown by `by` pixels on every side. */
export const grown = (box: Box, by: number): Box => ({ x: box.x - by, y: box.y - by, width: box.width + 2 * by, height: box.height + 2 * by });

/** Calls `visit` with the offset of each pixel of `box` inside the picture. */
export function each_pixel(image: Pixels, box: Box, visit: (at: number, x: number, y: number) => void): void {
  const x0 = Math.max(0, Math.floor(box.x));
  const y0 = Math.max(0, Math.floor(box.y));
  const x1 = Math.min(image.width, Math.ceil(box.x + box.width));
  const y1 = Math.min(image.height, Math.ceil(box.y + box.height));
  for (let y = y0; y < y1; y += 1) {
    for (let x = x0; x < x1; x += 1) visit((y * image.width + x) * 4, x, y);
  }
}

/** The mean colour of a rectangle of a picture. */
export function mean(image: Pixels, box: Box): [number, number, number] {
  const sum = [0, 0, 0];
  let count = 0;
  each_pixel(image, box, (at) => {
    for (let c = 0; c < 3; c += 1) sum[c] += image.data[at + c];
    count += 1;
  });
  return sum.map((value) => value / Math.max(1, count)) as [number, number, number];
}

/** The share of the ink of `box` in `before` that `image` no longer draws. The drifting stars
 * behind the ink change a few of its pixels; a control or card that is not drawn loses all of it. */
export function ink_lost(image: Pixels, before: Pixels, box: Box): number {
  let [ink, lost] = [0, 0];
  each_pixel(image, box, (at) => {
    if (light(before, at) < INK) return;
    ink += 1;
    if (light(image, at) < 100) lost += 1;
  });
  return lost / Math.max(1, ink);
}

/** The share of the ink of `before` that `image` still draws, leaving out the places `aside` marks
 * (the reach of another picture's ink). */
export function ink_kept(image: Pixels, before: Pixels, aside: Uint8Array): number {
  let [ink, kept] = [0, 0];
  for (let at = 0; at < before.data.length; at += 4) {
    if (aside[at / 4] || light(before, at) < INK) continue;
    ink += 1;
    if (light(image, at) >= 100) kept += 1;
  }
  return kept / Math.max(1, ink);
}

/** The pixels of `box` light enough to be text or lines (the stars of the sky behind add a few
 * dozen at most). */
export function light_pixels(image: Pixels, box: Box): number {
  let count = 0;
  each_pixel(image, box, (at) => {
    if (light(image, at) >= INK) count += 1;
  });
  return count;
}

/** Where a picture has ink, each ink pixel spread over the rectangle from `left` to `right` and
 * from `up` to `down` pixels around it: the places a picture's ink explains in another picture
 * whose contents have moved by at most those. */
export function ink_reach(image: Pixels, { left, right, up, down }: { left: number; right: number; up: number; down: number }): Uint8Array {
  const { width, height } = image;
  const across = new Uint8Array(width * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      if (light(image, (y * width + x) * 4) < INK) continue;
      for (let dx = -left; dx <= right; dx += 1) {
        const at = x + dx;
        if (at >= 0 && at < width) across[y * width + at] = 1;
      }
    }
  }
  const reach = new Uint8Array(width * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      if (!across[y * width + x]) continue;
      for (let dy = -up; dy <= down; dy += 1) {
        const at = y + dy;
        if (at >= 0 && at < height) reach[at * width + x] = 1;
      }
    }
  }
  return reach;
}

/** Counts pixels and the rectangle around them. */
export class Tally {
  count = 0;
  private left = Infinity;
  private top = Infinity;
  private right = -Infinity;
  private bottom = -Infinity;

  add(x: number, y: number): void {
    this.count += 1;
    this.left = Math.min(this.left, x);
    this.top = Math.min(this.top, y);
    this.right = Math.max(this.right, x);
    this.bottom = Math.max(this.bottom, y);
  }

  /** Their number and the rectangle around them (null when none). */
  result(): { count: number; bounds: Box | null } {
    const bounds = this.count === 0 ? null : { x: this.left, y: this.top, width: this.right - this.left + 1, height: this.bottom - this.top + 1 };
    return { count: this.count, bounds };
  }
}

/** The side of the squares in which stray ink is counted, and the ink a square must hold to count:
 * a star, drifted or brightened since another picture, is a few pixels on its own, a word a few
 * dozen in each square it crosses. */
const SQUARE = 16;
const SQUARE_INK = 12;

/** The ink pixels of `image` in `box`, outside every rectangle of `aside`, that none of the
 * `reaches` explains, counted in the squares that hold enough of them to be more than stars:
 * their number and the rectangle around them. */
export function stray_ink(image: Pixels, box: Box, reaches: Uint8Array[], aside: Box[] = []): { count: number; bounds: Box | null } {
  const across = Math.ceil(image.width / SQUARE);
  const squares = new Map<number, [number, number][]>();
  each_pixel(image, box, (at, x, y) => {
    if (light(image, at) < INK) return;
    if (reaches.some((reach) => reach[at / 4])) return;
    if (aside.some((a) => x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height)) return;
    const square = Math.floor(y / SQUARE) * across + Math.floor(x / SQUARE);
    const pixels = squares.get(square);
    if (pixels) pixels.push([x, y]);
    else squares.set(square, [[x, y]]);
  });
  const stray = new Tally();
  for (const pixels of squares.values()) {
    if (pixels.length >= SQUARE_INK) for (const [x, y] of pixels) stray.add(x, y);
  }
  return stray.result();
}

/** The ink that a settled picture and a plain one of the same page draw apart outside `aside`,
 * counted as `stray_ink` counts it: `extra` that only `image` draws, `missing` that only `plain`
 * does. */
export function ink_apart(
  image: Pixels,
  plain: Pixels,
  box: Box,
  aside: Box[] = [],
): { extra: ReturnType<typeof stray_ink>; missing: ReturnType<typeof stray_ink> } {
  const reach = (picture: Pixels) => ink_reach(picture, { left: 2, right: 2, up: 2, down: 2 });
  return { extra: stray_ink(image, box, [reach(plain)], aside), missing: stray_ink(plain, box, [reach(image)], aside) };
}
