// Profile pictures in Chromium, where pictures are really decoded, scaled and encoded: the checks
// before anything is sent, EXIF and orientation, and the photo overlay choosing, placing and
// saving a large picture. Mounted on the controls page, whose profile requests are answered on
// the page (the account panel that opens the overlay is another screen's).
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { keep_screenshot } from './harness';
import { use_kit_page } from './kit_page';

type Prepared = { width: number; height: number; type: string; size: number; unchanged: boolean; ms: number } | { refused: string };
type Kit = {
  photo(): void;
  profileRequests(): { kind: string; crop?: unknown; image?: string; expected_revision?: number }[];
  prepare(file: Blob): Promise<Prepared>;
  sampleJpeg(width: number, height: number, orientation?: number | null): Promise<Blob>;
  samplePng(width: number, height: number): Promise<Blob>;
  base64(blob: Blob): Promise<string>;
  decodeSent(image: string): Promise<{ type: string; width: number; height: number; top: number[] }>;
};

let page: Page;
use_kit_page((opened) => (page = opened));

/** Prepares the picture that `make` builds on the page. */
function prepare(make: string, ...args: unknown[]): Promise<Prepared> {
  return page.evaluate(
    async ([maker, values]) => {
      const { kit } = window as unknown as { kit: Kit & Record<string, (...a: unknown[]) => Promise<Blob>> };
      return kit.prepare(await kit[maker](...(values as unknown[])));
    },
    [make, args] as const,
  );
}

/** Prepares bytes built in the test. */
function prepare_bytes(bytes: number[], size = bytes.length): Promise<Prepared> {
  return page.evaluate(
    async ([head, total]) => {
      const { kit } = window as unknown as { kit: Kit };
      const buffer = new Uint8Array(total);
      buffer.set(head);
      return kit.prepare(new Blob([buffer]));
    },
    [bytes, size] as const,
  );
}

const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];

/** An animated WebP's header: VP8X with the animation flag, then ANIM. */
function animated_webp(): number[] {
  const vp8x = [...ascii('VP8X'), ...le32(10), 0x12, 0, 0, 0, 99, 0, 0, 99, 0, 0];
  const anim = [...ascii('ANIM'), ...le32(6), 0, 0, 0, 0, 0, 0];
  const body = [...ascii('WEBP'), ...vp8x, ...anim];
  return [...ascii('RIFF'), ...le32(body.length), ...body];
}

/** A PNG signature and header for a picture of 800 × 600. */
const PNG_HEAD = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, ...ascii('IHDR'), 0, 0, 3, 32, 0, 0, 2, 88, 8, 6, 0, 0, 0, 0, 0, 0, 0];

describe('preparing a picture', () => {
  it('scales a 4000 × 3000 JPEG to 2048 × 1536 and sends it as WebP', async () => {
    expect(await prepare('sampleJpeg', 4000, 3000)).toMatchObject({ width: 2048, height: 1536, type: 'webp', unchanged: false });
  });

  it('sends a small picture without EXIF as it is', async () => {
    expect(await prepare('samplePng', 70, 70)).toMatchObject({ width: 70, height: 70, type: 'png', unchanged: true });
    expect(await prepare('sampleJpeg', 400, 200)).toMatchObject({ width: 400, height: 200, type: 'jpeg', unchanged: true });
  });

  it('re-encodes a JPEG with EXIF, upright as its orientation says', async () => {
    // Orientation 6: turned a quarter clockwise, so the red left half comes on top.
    expect(await prepare('sampleJpeg', 400, 200, 6)).toMatchObject({ width: 200, height: 400, type: 'webp', unchanged: false });
    expect(await prepare('sampleJpeg', 400, 200, 1)).toMatchObject({ width: 400, height: 200, type: 'webp', unchanged: false });
  });

  it('refuses bad pictures before anything is decoded or sent', async () => {
    expect(await prepare_bytes(animated_webp())).toEqual({ refused: 'animated' });
    expect(await prepare('sampleJpeg', 500, 63)).toEqual({ refused: 'too-small' });
    expect(await prepare_bytes(ascii('GIF89a'))).toEqual({ refused: 'format' });
    expect(await prepare_bytes(PNG_HEAD, 26_214_401)).toEqual({ refused: 'too-large' });
    // Exactly 25 MiB is examined further: its header passes, and the broken image is unreadable.
    expect(await prepare_bytes(PNG_HEAD, 26_214_400)).toEqual({ refused: 'unreadable' });
  });
});

describe('the photo overlay in Chromium', () => {
  const footer = () => page.getByRole('dialog').locator('footer');

  it('chooses a large picture, zooms it with the keys and saves it scaled, cropped and upright', async () => {
    await page.evaluate(() => (window as unknown as { kit: Kit }).kit.photo());
    await footer().getByRole('button', { name: 'Choose a picture' }).waitFor();
    const picture = await page.evaluate(async () => {
      const { kit } = window as unknown as { kit: Kit };
      return kit.base64(await kit.sampleJpeg(3000, 4000, 8));
    });
    await page.locator('input[type="file"]').setInputFiles({ name: 'me.jpg', mimeType: 'image/jpeg', buffer: Buffer.from(picture, 'base64') });
    const save = footer().getByRole('button', { name: 'Save photo' });
    await expect.poll(() => save.isEnabled(), { timeout: 10_000 }).toBe(true);
    const stage = page.getByRole('application', { name: 'Position of your photo' });
    await stage.focus();
    await page.keyboard.press('+');
    await page.keyboard.press('+');
    const slider = page.getByRole('slider', { name: 'Zoom' });
    expect(await slider.inputValue()).toBe('121');
    expect(await slider.getAttribute('max')).toBe('400');
    await keep_screenshot(page, 'photo-editor');
    await save.click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { kit: Kit }).kit.profileRequests().some((r) => r.kind === 'save'))).toBe(true);
    const sent = (await page.evaluate(() => (window as unknown as { kit: Kit }).kit.profileRequests())).find((r) => r.kind === 'save')!;
    // 3000 × 4000 turned by orientation 8 is 4000 × 3000, scaled to 2048 × 1536.
    const decoded = await page.evaluate((image) => (window as unknown as { kit: Kit }).kit.decodeSent(image), sent.image!);
    expect(decoded).toMatchObject({ type: 'webp', width: 2048, height: 1536 });
    expect(sent.expected_revision).toBe(1);
    expect(sent.crop).toEqual({ x: 390, y: 134, size: 1269 });
  });

  it('refuses a moving picture with its reason and sends nothing', async () => {
    await page.evaluate(() => (window as unknown as { kit: Kit }).kit.photo());
    await footer().getByRole('button', { name: 'Choose a picture' }).waitFor();
    const before = (await page.evaluate(() => (window as unknown as { kit: Kit }).kit.profileRequests())).length;
    await page.locator('input[type="file"]').setInputFiles({ name: 'moving.webp', mimeType: 'image/webp', buffer: Buffer.from(animated_webp()) });
    await footer().getByText('Moving pictures can’t be used. Choose a still one.').waitFor();
    const after = await page.evaluate(() => (window as unknown as { kit: Kit }).kit.profileRequests());
    expect(after.slice(before).filter((r) => r.kind !== 'get')).toEqual([]);
  });
});
