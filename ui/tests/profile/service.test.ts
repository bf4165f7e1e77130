import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { BackendError } from '../../src/lib/backend';
import { RequestLane } from '../../src/profile/lane';
import { PeopleDirectory } from '../../src/profile/people.svelte';
import { CACHE_SIZE, PhotoCache } from '../../src/profile/photo_cache.svelte';
import { LearnerProfile, type ChangeRequest, type Settled } from '../../src/profile/profile.svelte';
import type { PreparedPicture } from '../../src/profile/picture';
import { ProfileFailure, reason_of } from '../../src/profile/reasons';

/** A job that settles after `ms` of fake time. */
const after = <T>(ms: number, value: T) => () => new Promise<T>((resolve) => setTimeout(() => resolve(value), ms));

/** A promise's outcome as a value, without leaving it unhandled. */
function outcome<T>(promise: Promise<T>): { value?: T; reason?: string; settled: boolean } {
  const state: { value?: T; reason?: string; settled: boolean } = { settled: false };
  promise.then(
    (value) => Object.assign(state, { value, settled: true }),
    (error) => Object.assign(state, { reason: reason_of(error), message: error.message, settled: true }),
  );
  return state;
}

describe('request lanes', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs two photo reads at once, queues 128 and refuses the next', async () => {
    const lane = new RequestLane(2, 128);
    const started: number[] = [];
    const results = Array.from({ length: 131 }, (_, i) =>
      outcome(
        lane.run(() => {
          started.push(i);
          return after(100, i)();
        }),
      ),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toEqual([0, 1]);
    expect(results[130]).toMatchObject({ settled: true, reason: 'busy', message: 'Too many profile requests are waiting.' });
    await vi.advanceTimersByTimeAsync(100);
    expect(started).toEqual([0, 1, 2, 3]);
    expect(results.slice(0, 2).map((r) => r.value)).toEqual([0, 1]);
    await vi.advanceTimersByTimeAsync(100 * 65);
    expect(results.slice(0, 130).every((r, i) => r.value === i)).toBe(true);
  });

  it('lets one profile change run and four wait; jobs no longer wanted are dropped', async () => {
    const lane = new RequestLane(1, 4);
    const wanted = [true, true, true, true, true];
    const first = outcome(lane.run(after(50, 'first')));
    const waiting = [1, 2, 3, 4].map((i) => outcome(lane.run(after(50, i), () => wanted[i])));
    expect(outcome(lane.run(after(50, 'sixth')))).toBeDefined();
    await vi.advanceTimersByTimeAsync(0);
    // The sixth found the list full.
    wanted[2] = false;
    // Using the lane drops the unwanted job, which makes room for another.
    const late = outcome(lane.run(after(50, 'late')));
    await vi.advanceTimersByTimeAsync(0);
    expect(waiting[1]).toMatchObject({ settled: true, reason: 'account-changed', message: 'The profile request was no longer wanted.' });
    expect(late.settled).toBe(false);
    // A job no longer wanted when its turn comes fails the same way.
    wanted[1] = false;
    await vi.advanceTimersByTimeAsync(50);
    expect(first.value).toBe('first');
    expect(waiting[0].reason).toBe('account-changed');
    await vi.advanceTimersByTimeAsync(150);
    expect([waiting[2].value, waiting[3].value, late.value]).toEqual([3, 4, 'late']);
  });
});

describe('the photo cache', () => {
  // jsdom has no object URLs.
  beforeEach(() => {
    let n = 0;
    Object.assign(URL, { createObjectURL: vi.fn(() => `blob:photo-${++n}`), revokeObjectURL: vi.fn() });
  });

  const photoAnswer = { kind: 'photo', bytes: [82, 73, 70, 70] };

  it('keeps 128 photos by last use, never evicting one in use', async () => {
    const reads: string[] = [];
    const cache = new PhotoCache(new RequestLane(2, 128), async (_account, request) => {
      reads.push(`${request.user}@${request.revision}`);
      return photoAnswer;
    });
    const handles = Array.from({ length: CACHE_SIZE }, (_, i) => cache.acquire('me', `u${i}`, 1));
    await vi.waitFor(() => expect(handles.every((h) => h.url !== null)).toBe(true));
    // Every entry is held: a new one gets an empty handle.
    expect(cache.acquire('me', 'extra', 1)).toMatchObject({ url: null, pending: false });
    // u0 is used again, u1 is let go: u1 is the least recently used one without references.
    handles[0].release();
    handles[1].release();
    cache.acquire('me', 'u0', 1);
    const extra = cache.acquire('me', 'extra', 1);
    expect(extra.pending).toBe(true);
    expect(cache.size).toBe(CACHE_SIZE);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(handles[1].url ?? 'blob:photo-2');
    // Held again by everyone: u1 cannot come back until something is let go.
    expect(cache.acquire('me', 'u1', 1).url).toBeNull();
    extra.release();
    cache.acquire('me', 'u1', 1);
    expect(reads.filter((r) => r === 'u1@1')).toHaveLength(2);
    expect(reads.filter((r) => r === 'u0@1')).toHaveLength(1);
  });

  it('evicts older revisions of the same person, fails answers of another kind and reloads held failures on sweep', async () => {
    let answer: unknown = { kind: 'state', state: { revision: 1, photo: 1 } };
    const cache = new PhotoCache(new RequestLane(2, 128), async () => answer);
    const old = cache.acquire('me', 'ann', 3);
    const other = cache.acquire('me', 'bo', 1);
    await vi.waitFor(() => expect(old.pending).toBe(false));
    expect(old.url).toBeNull();
    answer = photoAnswer;
    other.release();
    cache.sweep();
    expect(cache.size).toBe(1);
    await vi.waitFor(() => expect(old.url).toBe('blob:photo-1'));
    const newer = cache.acquire('me', 'ann', 4);
    expect(cache.size).toBe(1);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:photo-1');
    await vi.waitFor(() => expect(newer.url).toBe('blob:photo-2'));
    cache.dispose();
    expect(cache.acquire('me', 'ann', 4)).toMatchObject({ url: null, pending: false });
  });
});

describe('the people directory', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function directory(answer: (users: string[]) => unknown) {
    const asked: string[][] = [];
    const gone: string[] = [];
    const people = new PeopleDirectory(
      async (request) => {
        asked.push(request.users);
        return answer(request.users);
      },
      (subject, revision) => gone.push(`${subject}@${revision}`),
    );
    return { people, asked, gone };
  }
  const everyone = (users: string[]) => ({
    kind: 'people',
    people: users.map((user, i) => ({ user, revision: i + 1, photo: i % 2 === 0 ? i + 1 : null })),
  });

  it('asks 100 at a time after a zero-delay timer, and only what it was never asked', async () => {
    const { people, asked, gone } = directory(everyone);
    const releases = Array.from({ length: 250 }, (_, i) => people.see(`u${i}`));
    people.see('u0');
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(asked.map((batch) => batch.length)).toEqual([100, 100, 50]);
    expect(people.entry('u0')).toEqual({ revision: 1, photo: 1 });
    expect(people.entry('u1')).toEqual({ revision: 2, photo: null });
    expect(gone).toContain('u1@2');
    people.see('u0');
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toHaveLength(3);
    // A newer people revision re-asks every referenced subject.
    releases.slice(1).forEach((release) => release());
    people.moved(7);
    await vi.advanceTimersByTimeAsync(0);
    expect(asked[3]).toEqual(['u0']);
  });

  it('marks the asked people failed on an answer that does not fit, and asks them again on retry', async () => {
    let answer: (users: string[]) => unknown = (users) => ({ kind: 'people', people: [{ user: users[0], revision: 1, photo: null }] });
    const { people, asked } = directory((users) => answer(users));
    people.see('ann');
    people.see('bo');
    await vi.advanceTimersByTimeAsync(0);
    expect(people.entry('ann')).toBeNull();
    answer = everyone;
    people.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual([['ann', 'bo'], ['ann', 'bo']]);
    expect(people.entry('bo')).toEqual({ revision: 2, photo: null });
  });

  it('stops asking for good after a not-found answer', async () => {
    const { people, asked } = directory(() => {
      throw new BackendError('no batches', 'not-found');
    });
    people.see('ann');
    await vi.advanceTimersByTimeAsync(0);
    people.see('bo');
    people.moved(3);
    people.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual([['ann']]);
  });

  it('moves entries only forward and skips people without a revision', async () => {
    let revision = 5;
    const { people } = directory((users) => ({
      kind: 'people',
      people: users.map((user) => ({ user, revision: user === 'nobody' ? null : revision, photo: null })),
    }));
    people.see('ann');
    people.see('nobody');
    await vi.advanceTimersByTimeAsync(0);
    revision = 4;
    people.moved(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(people.entry('ann')).toEqual({ revision: 5, photo: null });
    expect(people.entry('nobody')).toBeNull();
  });
});

describe('the learner’s profile', () => {
  const picture = (): PreparedPicture => ({ bytes: new Uint8Array([1, 2, 3]), width: 300, height: 200, image: {} as CanvasImageSource, close: vi.fn() });

  function make(answers: ((request: { kind: string } | ChangeRequest) => unknown)[]) {
    const requests: unknown[] = [];
    const settled: [Settled, boolean][] = [];
    const forgotten: number[] = [];
    const profile = new LearnerProfile({
      lane: new RequestLane(1, 4),
      request: async (request) => {
        requests.push(structuredClone(request));
        const answer = answers.shift();
        if (!answer) throw new Error('no answer scripted');
        return answer(request);
      },
      prepare: async (file) => {
        if (file.size === 0) throw new ProfileFailure('format', 'x');
        return picture();
      },
      forgetPhotosBefore: (revision) => forgotten.push(revision),
      settled: (entry, watched) => settled.push([entry, watched]),
    });
    return { profile, requests, settled, forgotten };
  }
  const state = (revision: number, photo: number | null) => () => ({ kind: 'state', state: { revision, photo } });
  const lost = () => {
    throw new BackendError('It is not known whether your photo change was saved. Retry the same change to check.', 'unknown', [], {
      resend_safe: true,
    });
  };
  const file = new Blob([new Uint8Array(10)]);

  it('keeps a save whose answer was lost unknown and locked, and resends it unchanged', async () => {
    const { profile, requests, settled } = make([state(3, null), lost, state(3, null), state(4, 4)]);
    profile.refresh();
    await vi.waitFor(() => expect(profile.confirmed).toEqual({ revision: 3, photo: null }));
    await profile.choose(file);
    expect(profile.phase).toEqual({ name: 'editing' });
    profile.setView({ cx: 150, cy: 100, zoom: 2 });
    profile.save();
    await vi.waitFor(() => expect(profile.phase).toEqual({ name: 'unknown', action: 'save' }));
    expect(profile.locked).toBe(true);
    // Locked: another choice, save or removal does nothing.
    await profile.choose(file);
    profile.save();
    profile.remove();
    expect(requests).toHaveLength(2);
    // A refresh meanwhile (an overlay opened) does not unlock it.
    profile.refresh();
    await vi.waitFor(() => expect(requests).toHaveLength(3));
    profile.retry();
    await vi.waitFor(() => expect(profile.phase).toEqual({ name: 'idle' }));
    expect(requests[3]).toEqual(requests[1]);
    expect(requests[1]).toEqual({ kind: 'save', expected_revision: 3, crop: { x: 100, y: 50, size: 100 }, image: 'AQID' });
    expect(profile.confirmed).toEqual({ revision: 4, photo: 4 });
    expect(profile.picture).toBeNull();
    expect(settled.map(([entry]) => entry)).toEqual([
      { action: 'save', ok: false, reason: 'no-answer' },
      { action: 'save', ok: true, reason: null },
    ]);
  });

  it('discarding an unknown change unlocks it and reads the profile again', async () => {
    const { profile, requests } = make([state(3, 3), lost, state(5, null)]);
    profile.refresh();
    await vi.waitFor(() => expect(profile.confirmed).not.toBeNull());
    profile.remove();
    await vi.waitFor(() => expect(profile.phase.name).toBe('unknown'));
    profile.discard();
    expect(profile.phase).toEqual({ name: 'idle' });
    await vi.waitFor(() => expect(profile.confirmed).toEqual({ revision: 5, photo: null }));
    expect(requests.map((r) => (r as { kind: string }).kind)).toEqual(['get', 'remove', 'get']);
  });

  it('bases a save on the revision seen when the picture was chosen; a conflict refreshes and saves over knowingly', async () => {
    const conflict = () => {
      throw new BackendError('conflict', 'conflict', [], { server_code: 'PROFILE_CONFLICT', status: 409 });
    };
    const { profile, requests } = make([state(3, null), state(6, 6), conflict, state(6, 6), state(7, 7)]);
    profile.refresh();
    await vi.waitFor(() => expect(profile.confirmed).not.toBeNull());
    await profile.choose(file);
    // A newer state arrives while the picture is open: the save stays based on revision 3.
    profile.expect(6);
    await vi.waitFor(() => expect(profile.confirmed?.revision).toBe(6));
    profile.save();
    await vi.waitFor(() => expect(profile.phase).toEqual({ name: 'conflict', action: 'save' }));
    await vi.waitFor(() => expect(requests).toHaveLength(4));
    profile.save();
    await vi.waitFor(() => expect(profile.phase.name).toBe('idle'));
    expect(requests.map((r) => (r as { expected_revision?: number }).expected_revision)).toEqual([undefined, undefined, 3, undefined, 6]);
  });

  it('a refused picture leaves the open one in place; a refused change keeps its reason and retry-after', async () => {
    const limited = () => {
      throw new BackendError('slow down', 'rate-limited', [], { server_code: 'PHOTO_RATE_LIMITED', retry_after_seconds: 90 });
    };
    const { profile } = make([state(1, null), limited]);
    profile.refresh();
    await vi.waitFor(() => expect(profile.confirmed).not.toBeNull());
    await profile.choose(new Blob([]));
    expect([profile.phase.name, profile.refusal]).toEqual(['idle', 'format']);
    await profile.choose(file);
    await profile.choose(new Blob([]));
    expect([profile.phase.name, profile.refusal, profile.picture !== null]).toEqual(['editing', 'format', true]);
    profile.save();
    await vi.waitFor(() =>
      expect(profile.phase).toEqual({ name: 'refused', action: 'save', reason: 'rate-limited', retryAfter: 90 }),
    );
  });

  it('refreshes once more for calls during a refresh and for an expected revision not yet reached', async () => {
    const { profile, requests } = make([state(1, null), state(2, null), state(3, 3)]);
    profile.refresh();
    profile.expect(3);
    await vi.waitFor(() => expect(profile.confirmed).toEqual({ revision: 3, photo: 3 }));
    expect(requests).toHaveLength(3);
    profile.expect(2);
    flushSync();
    expect(requests).toHaveLength(3);
  });
});
