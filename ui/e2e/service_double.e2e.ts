// The stand-in for the maker's service runs as a program of its own for these tests: it answers
// by its scripts and records what it was asked.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ServiceDouble } from './harness';

describe('the service double program', () => {
  let service: ServiceDouble;
  beforeAll(async () => {
    service = await ServiceDouble.start();
  });
  afterAll(async () => {
    await service.stop();
  });

  it('answers a scripted route and records the request', async () => {
    expect(service.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    await service.control('script', { route: '/scripted', status: 418, headers: [['x-kind', 'tea']], body: 'tea' });
    const response = await fetch(`${service.url}/scripted?cup=1`, { headers: { 'x-asked': 'yes' } });
    expect(response.status).toBe(418);
    expect(response.headers.get('x-kind')).toBe('tea');
    expect(await response.text()).toBe('tea');
    const requests = (await service.control('requests')) as { method: string; target: string; headers: string[][] }[];
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ method: 'GET', target: '/scripted?cup=1' });
    expect(requests[0].headers).toContainEqual(['x-asked', 'yes']);
  });
});
