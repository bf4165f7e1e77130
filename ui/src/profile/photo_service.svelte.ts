// The page-wide profile-photo service: the signed-in learner's profile, the directory of other
// people, the photo cache and the two request lanes, all made anew for every account or session
// and ended when it changes.
import { LearnerProfile, type Settled } from './profile.svelte';
import { RequestLane } from './lane';
import { PeopleDirectory } from './people.svelte';
import { PhotoCache, type PhotoHandle } from './photo_cache.svelte';
import { prepare_picture, type PreparedPicture } from './picture';

export interface PhotoServiceDeps {
  profile: (account: string, request: unknown) => Promise<unknown>;
  /** A change settled while no overlay was looking: the toast to show. */
  settledUnwatched: (settled: Settled) => void;
  prepare?: (file: Blob) => Promise<PreparedPicture>;
}

interface Following {
  account: string;
  session: number;
  profile: LearnerProfile;
  directory: PeopleDirectory;
  cache: PhotoCache;
}

const EMPTY: PhotoHandle = { url: null, pending: false, release: () => {} };

const is_revision = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

export class ProfilePhotoService {
  private current = $state.raw<Following | null>(null);

  constructor(private readonly deps: PhotoServiceDeps) {}

  /** The signed-in learner's profile, or null while nobody is signed in. */
  get yours(): LearnerProfile | null {
    return this.current?.profile ?? null;
  }

  get account(): string | null {
    return this.current?.account ?? null;
  }

  /** Follows the signed-in account: on every change of account or session everything is ended,
   * and for a signed-in account made anew with its profile read. */
  follow(account: string | null, session: number): void {
    const current = this.current;
    if (current && current.account === account && current.session === session) return;
    this.end();
    if (account === null) return;
    const ask = (request: unknown) => this.deps.profile(account, request);
    const cache = new PhotoCache(new RequestLane(2, 128), (user, request) => this.deps.profile(user, request));
    const profile = new LearnerProfile({
      lane: new RequestLane(1, 4),
      request: ask,
      prepare: this.deps.prepare ?? prepare_picture,
      forgetPhotosBefore: (revision) => cache.forgetBefore(account, account, revision),
      settled: (settled, watched) => {
        if (!watched) this.deps.settledUnwatched(settled);
      },
    });
    const directory = new PeopleDirectory(ask, (subject, revision) => cache.forgetBefore(account, subject, revision));
    this.current = { account, session, profile, directory, cache };
    profile.refresh();
  }

  private end(): void {
    const current = this.current;
    if (!current) return;
    current.profile.dispose();
    current.directory.dispose();
    current.cache.dispose();
    this.current = null;
  }

  /** The photo revision an avatar of `subject` shows: the learner's own from their profile;
   * another person's from the directory, unless the hint is newer. */
  revisionOf(subject: string, hint: number | null = null): number | null {
    const current = this.current;
    if (!current) return hint;
    if (subject === current.account) return current.profile.confirmed?.photo ?? null;
    const entry = current.directory.entry(subject);
    if (entry === null || (hint !== null && hint > entry.revision)) return hint;
    return entry.photo;
  }

  /** Counts `subject` as shown, so that the directory asks for them. */
  see(subject: string): () => void {
    const current = this.current;
    if (!current || subject === current.account) return () => {};
    return current.directory.see(subject);
  }

  /** Holds a photo in the cache while it is shown. */
  hold(subject: string, revision: number): PhotoHandle {
    const current = this.current;
    return current ? current.cache.acquire(current.account, subject, revision) : EMPTY;
  }

  /** "profile-changed": the profile expects the announced revision, the directory moves to the
   * announced people revision and asks again for what failed. */
  hinted(payload: unknown): void {
    const current = this.current;
    if (!current || typeof payload !== 'object' || payload === null) return;
    const { account, profile, people } = payload as Record<string, unknown>;
    if (account !== current.account) return;
    if (is_revision(profile)) current.profile.expect(profile);
    if (is_revision(people)) current.directory.moved(people);
    current.directory.retry();
  }

  /** The shared decks changed: failed photos are tried again, and failed people. */
  sweep(): void {
    this.current?.cache.sweep();
    this.current?.directory.retry();
  }

  /** The library changed: people no avatar shows are forgotten, the others asked again. */
  changed(): void {
    this.current?.directory.changed();
  }

  dispose(): void {
    this.end();
  }
}
