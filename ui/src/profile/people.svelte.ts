// The directory of other people's profile revisions and photos for one account: subjects that
// avatars show are asked for in batches of at most 100 after a zero-delay timer, re-asked when a
// newer people revision is announced, and at most 256 are kept.
import { SvelteMap } from 'svelte/reactivity';
import { BackendError } from '../lib/backend';
import { read_people_answer } from './records';

export const BATCH = 100;
export const DIRECTORY_SIZE = 256;

interface Known {
  revision: number;
  photo: number | null;
}

export type AskPeople = (request: { kind: 'people'; users: string[] }) => Promise<unknown>;

export class PeopleDirectory {
  /** What the service said of each subject; the oldest first. */
  private readonly known = new SvelteMap<string, Known>();
  /** The people revision announced when each subject was last asked for. */
  private readonly asked = new Map<string, number>();
  private readonly references = new Map<string, number>();
  private readonly failed = new Set<string>();
  private readonly queue = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private announced = 0;
  /** The service cannot describe people in batches: nothing more is asked. */
  private stopped = false;
  private disposed = false;

  constructor(
    private readonly ask: AskPeople,
    /** Called when a person's photo became null, to evict their older cached photos. */
    private readonly photoGone: (subject: string, revision: number) => void,
  ) {}

  /** What is known of a subject, or null. */
  entry(subject: string): Known | null {
    return this.known.get(subject) ?? null;
  }

  /** Counts a reference to `subject` until the answered function is called. */
  see(subject: string): () => void {
    this.references.set(subject, (this.references.get(subject) ?? 0) + 1);
    const last = this.asked.get(subject);
    if (last === undefined || last < this.announced) this.enqueue(subject);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const left = (this.references.get(subject) ?? 1) - 1;
      if (left > 0) this.references.set(subject, left);
      else this.references.delete(subject);
    };
  }

  /** A newer people revision was announced: every referenced subject is asked again. */
  moved(revision: number): void {
    if (revision <= this.announced) return;
    this.announced = revision;
    for (const subject of this.references.keys()) this.enqueue(subject);
  }

  /** Asks again for the subjects whose last asking failed. */
  retry(): void {
    for (const subject of [...this.failed]) this.enqueue(subject);
  }

  /** Something people may have changed: unreferenced entries are forgotten, referenced ones
   * asked again. */
  changed(): void {
    for (const subject of [...this.known.keys(), ...this.asked.keys()]) {
      if (this.references.has(subject)) this.enqueue(subject);
      else this.forget(subject);
    }
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.queue.clear();
  }

  private forget(subject: string): void {
    this.known.delete(subject);
    this.asked.delete(subject);
    this.failed.delete(subject);
  }

  private enqueue(subject: string): void {
    if (this.stopped || this.disposed) return;
    this.failed.delete(subject);
    this.asked.set(subject, this.announced);
    this.queue.add(subject);
    this.timer ??= setTimeout(() => this.flush(), 0);
  }

  private flush(): void {
    this.timer = null;
    const subjects = [...this.queue];
    this.queue.clear();
    for (let at = 0; at < subjects.length; at += BATCH) void this.send(subjects.slice(at, at + BATCH));
  }

  private async send(users: string[]): Promise<void> {
    try {
      const people = read_people_answer(await this.ask({ kind: 'people', users }), users);
      if (this.disposed) return;
      for (const person of people) {
        if (person.revision === null) continue;
        const before = this.known.get(person.user);
        if (before && before.revision > person.revision) continue;
        this.known.delete(person.user);
        this.known.set(person.user, { revision: person.revision, photo: person.photo });
        if (person.photo === null) this.photoGone(person.user, person.revision);
      }
      this.trim();
    } catch (error) {
      if (this.disposed) return;
      if (error instanceof BackendError && error.code === 'not-found') {
        this.stopped = true;
        return;
      }
      for (const user of users) this.failed.add(user);
    }
  }

  /** Forgets the oldest entries that are neither referenced nor queued beyond 256. */
  private trim(): void {
    let excess = this.asked.size - DIRECTORY_SIZE;
    for (const subject of [...this.asked.keys()]) {
      if (excess <= 0) break;
      if (this.references.has(subject) || this.queue.has(subject)) continue;
      this.forget(subject);
      excess -= 1;
    }
  }
}
