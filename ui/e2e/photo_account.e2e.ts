// The photo overlay of the real page for a learner signed in at the service double: the profile
// is read through the native `profile_request`, and a chosen picture is saved with the revision
// it was based on, its crop and its bytes.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launch_browser, open_page_at, ServiceDouble, TestHost } from './harness';

const TOKEN = 'tok_photo_0123456789abcdef';
const STORED = JSON.stringify({
  version: 1,
  session: { token: TOKEN, account: { id: 'u1', email: 'ann@example.com', name: 'Ann Lee' } },
});
const state = (revision: number, photo: number | null) =>
  JSON.stringify({ revision, photo, contract: 'profile-v1', intent_digest: null, replayed: false });

describe('the photo of a signed-in learner', () => {
  let service: ServiceDouble;
  let host: TestHost;
  let browser: Browser;
  let seed: string;
  beforeAll(async () => {
    service = await ServiceDouble.start();
    await service.control('accounts', { id: 'u1', email: 'ann@example.com', name: 'Ann Lee' });
    await service.control('sessions', { token: TOKEN, account: 'u1' });
    const json = [['content-type', 'application/json']];
    await service.control('script', { route: '/api/v1/profile', status: 200, headers: json, body: state(3, null) });
    await service.control('script', { route: '/api/v1/profile/photo', status: 200, headers: json, body: state(4, 4) });
    seed = mkdtempSync(join(tmpdir(), 'fernwick-seed-'));
    writeFileSync(join(seed, 'session.json'), STORED);
    [host, browser] = await Promise.all([
      TestHost.start({}, ['--service', service.url, '--credential-seed', join(seed, 'session.json')]),
      launch_browser(),
    ]);
  }, 60_000);
  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    await service?.stop();
    rmSync(seed, { recursive: true, force: true });
  });

  it('saves a chosen picture through the native command', async () => {
    const { page, errors } = await open_page_at(browser, host);
    await page.waitForFunction(() => {
      const app = (window as { __fernwickApp?: { photos: { yours: { confirmed: unknown } | null } } }).__fernwickApp;
      return app?.photos.yours?.confirmed != null;
    }, undefined, { timeout: 15_000 });
    const png = await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 300;
      canvas.height = 200;
      canvas.getContext('2d')!.fillRect(0, 0, 150, 200);
      const blob = await new Promise<Blob>((done) => canvas.toBlob((made) => done(made!), 'image/png'));
      return [...new Uint8Array(await blob.arrayBuffer())];
    });
    await page.evaluate(() => {
      (window as unknown as { __fernwickApp: { overlay: unknown } }).__fernwickApp.overlay = { name: 'photo' };
    });
    const dialog = page.getByRole('dialog', { name: 'Your photo' });
    await dialog.getByRole('button', { name: 'Choose a picture' }).waitFor();
    await dialog.locator('input[type="file"]').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: Buffer.from(png) });
    await dialog.getByRole('button', { name: 'Save photo' }).click();
    await page.getByText('Photo saved').waitFor();
    await expect.poll(() => dialog.count()).toBe(0);

    const requests = (await service.control('requests')) as { method: string; target: string; body: string }[];
    const save = requests.find((request) => request.method === 'POST' && request.target === '/api/v1/profile/photo')!;
    const body = JSON.parse(save.body) as { expected_revision: number; crop: unknown; image: string };
    expect(body.expected_revision).toBe(3);
    expect(body.crop).toEqual({ x: 50, y: 0, size: 200 });
    expect([...Buffer.from(body.image, 'base64')]).toEqual(png);
    expect(requests.filter((request) => request.target === '/api/v1/profile').length).toBeGreaterThanOrEqual(1);
    expect(errors).toEqual([]);
  });
});
