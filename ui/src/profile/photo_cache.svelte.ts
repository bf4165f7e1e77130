// The page's cache of profile photos: object URLs of the image bytes, keyed by account, subject
// and photo revision, at most 128 kept in order of last use. Entries in use are counted and never
// evicted to make room; the bytes come through the photo lane.
import type { RequestLane } from './lane';
import { read_photo_answer } from './records';

export const CACHE_SIZE = 128;

export interface PhotoHandle {
  readonly url: string | null;
  readonly pending: boolean;
  release(): void;
}

export type ReadPhoto = (account: string, request: { kind: 'read'; user: string; revision: number }) => Promise<unknown>;

class Entry {
  url = $state<string | null>(null);
  pending = $state(true);
  failed = $state(false);
  references = 0;
  live = true;

  constructor(
    readonly key: string,
    readonly account: string,
    readonly subject: string,
    readonly revision: number,
  ) {}
}

const EMPTY: PhotoHandle = { url: null, pending: false, release: () => {} };

export class PhotoCache {
  /** Least recently used first. */
  private readonly entries = new Map<string, Entry>();
  private disposed = false;

  constructor(
    private readonly lane: RequestLane,
    private readonly read: ReadPhoto,
  ) {}

  get size(): number {
    return this.entries.size;
  }

  /** Holds the photo of `subject` at `revision` until the handle is released. */
  acquire(account: string, subject: string, revision: number): PhotoHandle {
    if (this.disposed) return EMPTY;
    const key = `${account}\0${subject}\0${revision}`;
    let entry = this.entries.get(key);
    if (entry) {
      this.entries.delete(key);
      this.entries.set(key, entry);
    } else {
      this.forgetBefore(account, subject, revision);
      if (this.entries.size >= CACHE_SIZE) {
        const idle = [...this.entries.values()].find((candidate) => candidate.references === 0);
        if (!idle) return EMPTY;
        this.evict(idle);
      }
      entry = new Entry(key, account, subject, revision);
      this.entries.set(key, entry);
      this.load(entry);
    }
    const held = entry;
    held.references += 1;
    let released = false;
    return {
      get url() {
        return held.url;
      },
      get pending() {
        return held.pending;
      },
      release: () => {
        if (released) return;
        released = true;
        held.references -= 1;
      },
    };
  }

  private load(entry: Entry): void {
    entry.pending = true;
    entry.failed = false;
    this.lane
      .run(() => this.read(entry.account, { kind: 'read', user: entry.subject, revision: entry.revision }), () => entry.live)
      .then((answer) => {
        const bytes = read_photo_answer(answer);
        if (!entry.live) return;
        entry.url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/webp' }));
        entry.pending = false;
      })
      .catch(() => {
        entry.pending = false;
        entry.failed = true;
      });
  }

  private evict(entry: Entry): void {
    entry.live = false;
    this.entries.delete(entry.key);
    if (entry.url) URL.revokeObjectURL(entry.url);
    entry.url = null;
  }

  /** Drops the failed entries nobody holds and loads the held ones again. */
  sweep(): void {
    for (const entry of [...this.entries.values()]) {
      if (!entry.failed) continue;
      if (entry.references === 0) this.evict(entry);
      else this.load(entry);
    }
  }

  /** Evicts the photos of `subject` older than `revision`. */
  forgetBefore(account: string, subject: string, revision: number): void {
    for (const entry of [...this.entries.values()]) {
      if (entry.account === account && entry.subject === subject && entry.revision < revision) this.evict(entry);
    }
  }

  dispose(): void {
    this.disposed = true;
    for (const entry of [...this.entries.values()]) this.evict(entry);
  }
}
