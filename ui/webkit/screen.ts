// The desktop window as the X server has it, which WebDriver does not reach: its windows found by
// title, the pointer and keys of a learner at the X server itself, and the window's own pixels,
// read by fernwick-x-frames (a program built beside the desktop program) with the toolkit's own
// windows, such as tooltips, over the page. Those are not the picture WebDriver's screenshot makes
// by rendering the page again: a tile the engine failed to redraw shows here and only here, so a
// difference between the two pictures of a settled page is stale paint.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { Tally } from './ink';
import { ARTIFACTS, PROGRAM } from './paths';
import type { Pixels } from './png';
import { type Box, WAIT_MS } from './webdriver';

export type { Box };

const run = promisify(execFile);

/** Runs xdotool on the suite's X server. A move and a click in one command reach the server in
 * order, so the click lands where the pointer went: a move takes no `--sync`, whose wait for the
 * pointer to leave its place once ran past the step's limit on a loaded machine. */
export function xdotool(...args: string[]): Promise<{ stdout: string }> {
  return run('xdotool', args, { timeout: WAIT_MS });
}

/** The shown windows titled exactly `title`. xdotool's search ignores case, and would also find
 * the toolkit's tooltips, titled "fernwick" after the program. */
export async function windows_titled(title: string): Promise<string[]> {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  // xdotool answers 1 when it finds none.
  const found = await xdotool('search', '--onlyvisible', '--name', pattern).catch(() => ({ stdout: '' }));
  const named = await Promise.all(
    found.stdout
      .split('\n')
      .filter(Boolean)
      .map(async (window) => ({ window, name: (await xdotool('getwindowname', window).catch(() => ({ stdout: '' }))).stdout.trim() })),
  );
  return named.filter(({ name }) => name === title).map(({ window }) => window);
}

/** Where a window is on the screen, and its size. */
async function geometry(window: string): Promise<Box> {
  const { stdout } = await xdotool('getwindowgeometry', '--shell', window);
  const value = (name: string) => Number(new RegExp(`^${name}=(-?\\d+)$`, 'm').exec(stdout)?.[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

/** Where the toolkit's tooltip windows of the program are shown: the toolkit titles them after the
 * program. */
export async function shown_tooltips(): Promise<Box[]> {
  return Promise.all((await windows_titled('fernwick')).map(geometry));
}

/** Where the program's window, and with it its page, begins on the screen. */
export async function window_origin(title = 'Fernwick'): Promise<{ x: number; y: number }> {
  const [window] = await windows_titled(title);
  if (!window) throw new Error(`no shown window "${title}"`);
  const { x, y } = await geometry(window);
  return { x, y };
}

/** The middle of a box of the page, on the screen, as xdotool takes it. */
export async function on_screen(box: Box): Promise<[string, string]> {
  const origin = await window_origin();
  return [String(Math.round(origin.x + box.x + box.width / 2)), String(Math.round(origin.y + box.y + box.height / 2))];
}

const FRAMES = join(dirname(PROGRAM), 'fernwick-x-frames');

export interface Frame {
  /** Milliseconds since the first frame of the run. */
  ms: number;
  /** The wall clock when it was read, in milliseconds since 1970, as the page's
   * `performance.timeOrigin + event.timeStamp` counts. */
  clock: number;
  image: Pixels;
}


/** `count` frames of the window titled "Fernwick" as the X server shows it, one every `every`
 * milliseconds (or as fast as the machine allows). */
export async function screen_frames(count: number, every: number): Promise<Frame[]> {
  const output = await new Promise<Buffer>((resolve, reject) => {
    execFile(FRAMES, ['Fernwick', String(count), String(every)], { encoding: 'buffer', maxBuffer: 1 << 30 }, (error, stdout, stderr) =>
      error ? reject(new Error(`${FRAMES}: ${error.message} ${stderr.toString()}`)) : resolve(stdout),
    );
  });
  const line = output.indexOf(0x0a);
  const { width, height, clock } = JSON.parse(output.toString('utf8', 0, line)) as Box & { clock: number };
  const frames: Frame[] = [];
  for (let at = line + 1; at + 4 <= output.length; ) {
    const ms = output.readUInt32LE(at);
    const data = new Uint8Array(output.buffer, output.byteOffset + at + 4, width * height * 4);
    frames.push({ ms, clock: clock + ms, image: { width, height, data } });
    at += 4 + width * height * 4;
  }
  return frames;
}

/** Pixels two pictures of one still page may differ in: the twinkle of a few stars of the sky
 * between two moments. A control drawn where it is not, or missing, is thousands. */
export const NOISE = 150;

/** The window as the X server shows it once `box` of it has held still for a second: read a few
 * times half a second apart, without a call into the page (asking the page for a frame or a
 * picture makes the engine draw it afresh, which would hide a stale tile). A machine short of
 * processor time presents frames late, so the wait goes on while the screen still changes. */
export async function still_screen(box: Box, limit_ms = 20_000): Promise<Pixels> {
  const began = Date.now();
  for (;;) {
    const frames = await screen_frames(3, 500);
    const last = frames.at(-1)!.image;
    const still = frames.every(({ image }) => differences(image, last, box).count <= NOISE);
    if (still || Date.now() - began > limit_ms) return last;
  }
}

/** The window as the X server shows it now. */
export async function screen(): Promise<Pixels> {
  const [frame] = await screen_frames(1, 0);
  return frame.image;
}

/** The pixels of `box` where two pictures differ by more than `tolerance` in some channel: their
 * number and the rectangle around them. */
export function differences(a: Pixels, b: Pixels, box: Box, tolerance = 48): { count: number; bounds: Box | null } {
  const found = new Tally();
  const x0 = Math.max(0, Math.floor(box.x));
  const y0 = Math.max(0, Math.floor(box.y));
  const x1 = Math.min(a.width, b.width, Math.ceil(box.x + box.width));
  const y1 = Math.min(a.height, b.height, Math.ceil(box.y + box.height));
  for (let y = y0; y < y1; y += 1) {
    for (let x = x0; x < x1; x += 1) {
      const i = (y * a.width + x) * 4;
      const j = (y * b.width + x) * 4;
      const off = Math.max(Math.abs(a.data[i] - b.data[j]), Math.abs(a.data[i + 1] - b.data[j + 1]), Math.abs(a.data[i + 2] - b.data[j + 2]));
      if (off > tolerance) found.add(x, y);
    }
  }
  return found.result();
}

function crc32(bytes: Uint8Array): number {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

/** A picture as a PNG file (RGBA, no filter), for the reader of a failed check. */
export function encode_png(image: Pixels): Buffer {
  const chunk = (type: string, body: Buffer) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])));
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(image.width, 0);
  header.writeUInt32BE(image.height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const stride = image.width * 4;
  const raw = Buffer.alloc((stride + 1) * image.height);
  for (let y = 0; y < image.height; y += 1) raw.set(image.data.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

/** Keeps a picture in the artifacts folder under `name`. */
export function keep_picture(name: string, image: Pixels): string {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = join(ARTIFACTS, `${name.replace(/[^a-z0-9]+/gi, '-')}.png`);
  writeFileSync(file, encode_png(image));
  return file;
}
