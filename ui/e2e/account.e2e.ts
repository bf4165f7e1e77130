// The account service of the test host against the service double program: a stored session is
// restored and confirmed, and signing out ends it at the service and in the credential store.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble, TestHost } from './harness';

const TOKEN = 'tok_0123456789abcdef';
const STORED = JSON.stringify({
  version: 1,
  session: { token: TOKEN, account: { id: 'u1', email: 'ann@example.com', name: 'Ann' } },
});

describe('the account of the test host', () => {
  let service: ServiceDouble;
  let host: TestHost;
  let seed_folder: string;
  beforeAll(async () => {
    service = await ServiceDouble.start();
    await service.control('accounts', { id: 'u1', email: 'ann@example.com', name: 'Ann' });
    await service.control('sessions', { token: TOKEN, account: 'u1' });
    seed_folder = mkdtempSync(join(tmpdir(), 'fernwick-seed-'));
    writeFileSync(join(seed_folder, 'session.json'), STORED);
    host = await TestHost.start({}, ['--service', service.url, '--credential-seed', join(seed_folder, 'session.json')]);
  });
  afterAll(async () => {
    await host.stop();
    await service.stop();
    rmSync(seed_folder, { recursive: true, force: true });
  });

  it('restores the stored session and signs out', async () => {
    const signed_in = { state: 'signed_in', account: { id: 'u1', email: 'ann@example.com', name: 'Ann' } };
    await expect.poll(async () => (await host.invoke('account')).value, { timeout: 10_000 }).toEqual(signed_in);
    expect(await host.credential()).toBe(STORED);

    await host.fail_credential('delete');
    expect(await host.invoke('sign_out')).toMatchObject({ ok: false, error: { code: 'credential-storage' } });
    expect((await host.invoke('account')).value).toEqual(signed_in);

    expect(await host.invoke('sign_out', { expectedAccount: 'u1' })).toEqual({ ok: true, value: null });
    expect((await host.invoke('account')).value).toEqual({ state: 'signed_out' });
    expect(await host.credential()).toBeNull();
    // The account's own requests; the sharing workers poll the service beside them.
    const requests = ((await service.control('requests')) as { method: string; target: string }[]).filter((r) =>
      r.target.startsWith('/api/v1/auth/'),
    );
    expect(requests.map((r) => `${r.method} ${r.target}`)).toEqual([
      'GET /api/v1/auth/get-session',
      'POST /api/v1/auth/sign-out',
    ]);
  });
});

describe('device-code sign-in on the test host', () => {
  let service: ServiceDouble;
  let host: TestHost;
  beforeAll(async () => {
    service = await ServiceDouble.start();
    await service.control('accounts', { id: 'u2', email: 'bo@example.com', name: 'Bo' });
    await service.control('device', {
      device_code: 'device-code-e2e-0123456789',
      user_code: 'WDJB-MJHT',
      expires_in: 600,
      interval: 5,
    });
    host = await TestHost.start({}, ['--service', service.url]);
  });
  afterAll(async () => {
    await host.stop();
    await service.stop();
  });

  it('signs in once the code is approved at the service', async () => {
    await expect.poll(async () => (await host.invoke('account')).value, { timeout: 10_000 }).toEqual({
      state: 'signed_out',
    });
    const verification_uri = `${service.url}/connect?user_code=WDJB-MJHT`;
    const started = await host.invoke('start_sign_in');
    expect(started).toMatchObject({ ok: true, value: { user_code: 'WDJB-MJHT', verification_uri } });
    expect((await host.invoke('account')).value).toMatchObject({ state: 'pending', flow: { verification_uri } });
    const opened = await (await fetch(`${host.origin}/__test/opened`)).json();
    expect(opened).toContain(verification_uri);

    await service.control('device/approve', { user_code: 'WDJB-MJHT', account: 'u2' });
    const signed_in = { state: 'signed_in', account: { id: 'u2', email: 'bo@example.com', name: 'Bo' } };
    // Within two polling intervals of 5 s, with 5 s to spare for a busy machine.
    await expect
      .poll(async () => (await host.invoke('account')).value, { timeout: 15_000, interval: 250 })
      .toEqual(signed_in);
    expect(await host.credential()).toContain('"id":"u2"');
    const requests = ((await service.control('requests')) as { method: string; target: string }[]).filter((r) =>
      r.target.startsWith('/api/v1/auth/'),
    );
    const asked = requests.map((r) => `${r.method} ${r.target}`);
    expect(asked[0]).toBe('POST /api/v1/auth/device/code');
    expect(asked).toContain('POST /api/v1/auth/device/token');
    expect(asked.at(-1)).toBe('GET /api/v1/auth/get-session');
  });
});
