// The answers of `profile_request`, read field by field before anything uses them.
import { ProfileFailure } from './reasons';

export interface ProfileState {
  revision: number;
  /** The revision at which the current photo was set, or null without a photo. */
  photo: number | null;
}

export interface Person {
  user: string;
  revision: number | null;
  photo: number | null;
}

const is_record = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const is_revision = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

/** A photo revision beside its profile revision: null, or a positive integer equal to it. */
function photo_fits(photo: unknown, revision: unknown): photo is number | null {
  return photo === null || (is_revision(photo) && photo > 0 && photo === revision);
}

function unreadable(): ProfileFailure {
  return new ProfileFailure('no-answer', 'The profile answer is not valid.');
}

/** The profile state of a `get`, `save` or `remove` answer. */
export function read_state_answer(answer: unknown): ProfileState {
  if (!is_record(answer) || answer.kind !== 'state' || !is_record(answer.state)) throw unreadable();
  const { revision, photo } = answer.state;
  if (!is_revision(revision) || !photo_fits(photo ?? null, revision)) throw unreadable();
  return { revision, photo: (photo ?? null) as number | null };
}

/** The people of a `people` answer, which must list exactly the asked users, once each. */
export function read_people_answer(answer: unknown, asked: readonly string[]): Person[] {
  const invalid = () => new ProfileFailure('no-answer', 'The people answer is not valid.');
  if (!is_record(answer) || answer.kind !== 'people' || !Array.isArray(answer.people)) throw invalid();
  const expected = new Set(asked);
  const seen = new Set<string>();
  const people: Person[] = [];
  for (const entry of answer.people) {
    if (!is_record(entry) || typeof entry.user !== 'string' || !expected.has(entry.user) || seen.has(entry.user)) {
      throw invalid();
    }
    const revision = entry.revision ?? null;
    const photo = entry.photo ?? null;
    if (!(revision === null || is_revision(revision))) throw invalid();
    if (revision === null ? photo !== null : !photo_fits(photo, revision)) throw invalid();
    seen.add(entry.user);
    people.push({ user: entry.user, revision, photo: photo as number | null });
  }
  if (seen.size !== expected.size) throw invalid();
  return people;
}

/** The image bytes of a `read` answer. */
export function read_photo_answer(answer: unknown): Uint8Array {
  if (!is_record(answer) || answer.kind !== 'photo' || !Array.isArray(answer.bytes)) throw unreadable();
  const bytes = answer.bytes;
  const out = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i += 1) {
    const byte = bytes[i];
    if (!Number.isInteger(byte) || byte < 0 || byte > 255) throw unreadable();
    out[i] = byte;
  }
  return out;
}
