// Moving the window by its drag strips, the title bar and the study page's header, with the X
// server's own pointer as a learner's mouse moves it: a click (press and release at once) leaves
// the window where it is however the pointer moves after it, and a press held and moved moves the
// window with the pointer and no further. First without a window manager, where the toolkit moves
// the window itself, then under Debian's openbox, which moves it for the program; there a click
// whose release comes before the window manager has taken the pointer (a window manager held back
// by a busy machine) leaves the window where it is too.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble } from '../e2e/harness';
import { Desktop, open_window, settled, type DeckFile } from './desktop';
import { end_with_the_file } from './hooks';
import { windows_titled, window_origin, xdotool } from './screen';
import { Key, poll, type Session } from './webdriver';

const DECKS: DeckFile[] = [
  {
    id: 'capitals',
    title: 'Capitals',
    language: 'en',
    cards: [
      { id: 'france', kind: 'basic', text: 'France', meaning: { en: 'Paris' } },
      { id: 'spain', kind: 'basic', text: 'Spain', meaning: { en: 'Madrid' } },
    ],
  },
];

/** Where each test puts the window first: well inside the screen, so that a move shows whole. */
const HOME = { x: 200, y: 100 };

let service: ServiceDouble;
let desktop: Desktop;
let page: Session;

beforeAll(async () => {
  service = await ServiceDouble.start();
  desktop = new Desktop(DECKS, service.url);
  page = await open_window(desktop);
}, 120_000);

end_with_the_file(() => ({ page, desktop, service }));

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** Counts the page's asks to move the window that the program has answered (it begins the move,
 * or declines to, before it answers), in the page's bridge to the program; while
 * `window.__holdMoveAsks` is set, an ask is held back until `window.__sendHeldAsk()`, as a busy
 * page sends it late. */
async function follow_move_asks(): Promise<void> {
  await page.execute(
    `const handler = window.webkit.messageHandlers.fernwick;
     if (handler.__followed) return;
     const post = handler.postMessage.bind(handler);
     window.__moveAnswers = 0;
     window.__heldAsks = 0;
     handler.postMessage = (message) => {
       if (!message || message.kind !== 'window' || message.op !== 'startDragging') return post(message);
       const send = () => {
         const answer = post(message);
         answer.finally(() => (window.__moveAnswers += 1));
         return answer;
       };
       if (!window.__holdMoveAsks) return send();
       window.__heldAsks += 1;
       return new Promise((resolve, reject) => (window.__sendHeldAsk = () => send().then(resolve, reject)));
     };
     handler.__followed = true;`,
  );
}

/** Does `act`, then waits until the program has answered the page's ask to move the window that
 * it brings. */
async function answered_after(act: () => Promise<unknown>): Promise<void> {
  const before = await page.execute<number>('return window.__moveAnswers;');
  await act();
  await poll('the program’s answer to the page’s ask to move the window', () => page.execute<number>('return window.__moveAnswers;'), {
    accept: (answered) => answered > before,
  });
}

/** A point on the screen where the strip `css` itself takes a press, not a control in it. */
async function strip_point(css: string): Promise<[number, number]> {
  const point = await page.execute<{ x: number; y: number } | null>(
    `const strip = document.querySelector(arguments[0]);
     const box = strip.getBoundingClientRect();
     for (let dx = 0; dx < box.width / 2; dx += 8) {
       for (const x of [box.x + box.width / 2 + dx, box.x + box.width / 2 - dx]) {
         for (let y = box.y + 3; y < box.bottom - 2; y += 3) {
           if (document.elementFromPoint(x, y) === strip) return { x: Math.round(x), y: Math.round(y) };
         }
       }
     }
     return null;`,
    css,
  );
  if (!point) throw new Error(`no empty place on ${css}`);
  const origin = await window_origin();
  return [origin.x + point.x, origin.y + point.y];
}

/** The window's move since `from`. */
async function moved_since(from: { x: number; y: number }): Promise<{ x: number; y: number }> {
  const now = await window_origin();
  return { x: now.x - from.x, y: now.y - from.y };
}

/** Puts the window at HOME and answers where it is then (a window manager may keep it a little
 * off the place asked for). */
async function window_home(): Promise<{ x: number; y: number }> {
  const [window] = await windows_titled('Fernwick');
  await xdotool('windowmove', window, String(HOME.x), String(HOME.y));
  await pause(500);
  return window_origin();
}

/** The pointer moved by (dx, dy) in `steps` even steps, `every` ms apart, with no button
 * changing. */
async function glide(dx: number, dy: number, steps: number, every: number): Promise<void> {
  for (let step = 0; step < steps; step += 1) {
    await xdotool('mousemove_relative', '--', String(dx / steps), String(dy / steps));
    await pause(every);
  }
}

/** After a fault, a click that ends a move still following the pointer, so that the next test
 * starts from a window at rest. */
async function end_stuck_move(): Promise<void> {
  await xdotool('click', '1');
  await pause(300);
}

interface Strip {
  name: string;
  css: string;
  /** Brings the page that shows the strip. */
  open: () => Promise<void>;
}

const STRIPS: Strip[] = [
  {
    name: 'the title bar',
    css: '.app > .title-bar',
    open: async () => {
      await poll('Today', async () => {
        const studying = await page.execute<boolean>(`return !!document.querySelector('.app.studying');`);
        if (studying) await page.keys([Key.Escape]);
        return !studying;
      });
      await page.element('[data-page="today"]');
    },
  },
  {
    name: 'the study header',
    css: '.study > header.bar',
    open: async () => {
      if (await page.execute<boolean>(`return !!document.querySelector('.study');`)) return;
      await page.click('[data-page="today"] button.primary');
      await page.element('.study .slot.top');
    },
  },
];

/** Puts the window at HOME and the pointer at rest on `strip`; answers where the window is. */
async function rest_on(strip: Strip): Promise<{ x: number; y: number }> {
  const from = await window_home();
  const [x, y] = await strip_point(strip.css);
  await xdotool('mousemove', String(x), String(y));
  await pause(200);
  return from;
}

/** The checks of both strips, in the window as it runs now; `extra` adds checks of a strip. */
function drag_checks(extra?: (strip: Strip) => void): void {
  for (const strip of STRIPS) {
    describe(strip.name, () => {
      beforeAll(async () => {
        await strip.open();
        await settled(page);
        await follow_move_asks();
      });

      it('stays where it is after a click on the strip, while the pointer moves on with no button held', async () => {
        const from = await rest_on(strip);
        // The click is over before the page's ask to move the window reaches the program; the
        // pointer moves on once the program has answered it.
        await answered_after(() => xdotool('click', '1'));
        await glide(300, 382, 6, 60);
        await pause(500);
        const moved = await moved_since(from);
        if (moved.x !== 0 || moved.y !== 0) await end_stuck_move();
        expect(moved, `the window's move after a click on ${strip.name} and a pointer move of (300, 382)`).toEqual({ x: 0, y: 0 });
      });

      it('moves with the pointer while a press on the strip is held, and stays once it is let go', async () => {
        const from = await rest_on(strip);
        await answered_after(() => xdotool('mousedown', '1'));
        // A hand that drags holds the press a moment before it moves: a window manager takes the
        // pointer only once the program has asked it to.
        await pause(200);
        await glide(150, 100, 10, 50);
        await pause(300);
        await xdotool('mouseup', '1');
        await pause(300);
        const dragged = await moved_since(from);
        await glide(40, 40, 4, 50);
        await pause(300);
        const after = await moved_since(from);
        if (after.x !== dragged.x || after.y !== dragged.y) await end_stuck_move();
        expect(dragged, `the window's move by a held press on ${strip.name} moved (150, 100)`).toEqual({ x: 150, y: 100 });
        expect(after, 'the window’s place after the press was let go and the pointer moved on').toEqual(dragged);
      });

      extra?.(strip);
    });
  }
}

describe('without a window manager', () => {
  drag_checks();
});

describe('under a window manager', () => {
  let manager: ChildProcess | null = null;
  let folder = '';

  beforeAll(async () => {
    await desktop.stop();
    folder = mkdtempSync(join(tmpdir(), 'fernwick-openbox-'));
    const ready = join(folder, 'ready');
    // openbox runs its start-up command once it manages the screen.
    manager = spawn('openbox', ['--startup', `touch ${ready}`], {
      env: { ...process.env, HOME: folder, XDG_CONFIG_HOME: join(folder, 'config') },
      stdio: 'ignore',
    });
    const failed = new Promise<never>((_, reject) =>
      manager!.once('error', (error) => reject(new Error(`openbox did not start (is Debian's openbox installed?): ${error.message}`))),
    );
    await Promise.race([poll('openbox to manage the screen', () => existsSync(ready)), failed]);
    page = await open_window(desktop);
  }, 180_000);

  afterAll(async () => {
    await desktop.stop();
    manager?.kill();
    rmSync(folder, { recursive: true, force: true });
  });

  drag_checks((strip) => {
    it('stays where it is after a click whose release comes before the window manager takes the pointer', async () => {
      const from = await rest_on(strip);
      // The page's ask comes late, and the window manager is held still from then until the
      // button is up: the move is begun while the button is down, and the release reaches the
      // program, not the window manager.
      const held = await page.execute<number>('window.__holdMoveAsks = true; return window.__heldAsks;');
      await xdotool('mousedown', '1');
      await poll('the page’s ask to move the window', () => page.execute<number>('return window.__heldAsks;'), { accept: (asks) => asks > held });
      manager!.kill('SIGSTOP');
      try {
        await answered_after(() => page.execute('window.__holdMoveAsks = false; window.__sendHeldAsk();'));
        await xdotool('mouseup', '1');
        await pause(300);
      } finally {
        manager!.kill('SIGCONT');
      }
      await pause(300);
      await glide(300, 382, 6, 60);
      await pause(500);
      const moved = await moved_since(from);
      if (moved.x !== 0 || moved.y !== 0) await end_stuck_move();
      expect(moved, `the window's move after a click on ${strip.name} released before the window manager took the pointer`).toEqual({ x: 0, y: 0 });
    });
  });
});
