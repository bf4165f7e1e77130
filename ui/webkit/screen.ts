// The desktop window as the X server has it, which WebDriver does not reach: its windows found by
// title, the pixels the server shows (with the toolkit's own windows, such as tooltips, over the
// page), and the pointer and keys of a learner at the X server itself.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { decode_png, type Pixels } from './png';
import { WAIT_MS } from './webdriver';

const run = promisify(execFile);

export function xdotool(...args: string[]): Promise<{ stdout: string }> {
  return run('xdotool', args, { timeout: WAIT_MS });
}

/** The shown windows titled exactly `title`. */
export async function windows_titled(title: string): Promise<string[]> {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  // xdotool answers 1 when it finds none.
  const found = await xdotool('search', '--onlyvisible', '--name', pattern).catch(() => ({ stdout: '' }));
  return found.stdout.split('\n').filter(Boolean);
}

/** Where the program's window, and with it its page, begins on the screen. */
export async function window_origin(title = 'Fernwick'): Promise<{ x: number; y: number }> {
  const [window] = await windows_titled(title);
  if (!window) throw new Error(`no shown window "${title}"`);
  const { stdout } = await xdotool('getwindowgeometry', '--shell', window);
  const value = (name: string) => Number(new RegExp(`^${name}=(-?\\d+)$`, 'm').exec(stdout)?.[1]);
  return { x: value('X'), y: value('Y') };
}

/** What the X server shows on the whole screen now. */
export async function screen_pixels(): Promise<Pixels> {
  // PNG24: eight bits a channel, never a palette, as decode_png reads it.
  const { stdout } = await run('import', ['-window', 'root', 'PNG24:-'], { encoding: 'buffer', maxBuffer: 64 << 20, timeout: WAIT_MS });
  return decode_png(stdout);
}
