// Value rules shared by every frame of the live protocol and by the live store: ids, revisions,
// replica numbers and the Base64 carriage of Yjs updates and state vectors.

export const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const REVISION_PATTERN = /^(0|[1-9]\d{0,15})$/;
// One character class and a length check rather than a repeated group: a group repeated once per
// four characters runs out of stack on texts of a few megabytes. The canonical form (padding in
// place, no stray bits) is checked by encoding the decoded bytes again.
const BASE64_PATTERN = /^[A-Za-z0-9+/]*={0,2}$/;

export const MAX_PAYLOAD = 1048576;
export const MAX_STORED_PAYLOAD = 4194304;
export const MAX_CARET = 64;
// Bytes turned into characters per call: V8 copies a long argument list slowly, and 4096 bytes a
// call encodes a 4 MiB row several times faster than 32768 did.
const ENCODE_SLICE = 4096;

export class LiveProtocolError extends Error {
  override name = 'LiveProtocolError';
  readonly kind: 'malformed' | 'code';
  constructor(what: string, kind: 'malformed' | 'code' = 'malformed') {
    super(`The live server's answer couldn't be read: ${what}.`);
    this.kind = kind;
  }
}

export function isUuid(value: unknown): value is string {
  return typeof value === 'string' && UUID_PATTERN.test(value);
}

export function isRevision(value: unknown): value is string {
  return typeof value === 'string' && REVISION_PATTERN.test(value);
}

export function isReplica(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 2 && value <= 4294967295;
}

export function isText(value: unknown): value is string {
  return typeof value === 'string' && value.length >= 1;
}

/** Compares two revisions as whole numbers of any size: negative, zero or positive. */
export function compareRevisions(a: string, b: string): number {
  const x = BigInt(a);
  const y = BigInt(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

export function encodeBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let at = 0; at < bytes.length; at += ENCODE_SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + ENCODE_SLICE) as unknown as number[]);
  }
  return btoa(binary);
}

/** Decodes canonical Base64 of at most `max` bytes; anything else throws naming `what`. */
export function decodeBase64(text: unknown, max = MAX_PAYLOAD, what = 'base64'): Uint8Array {
  if (typeof text !== 'string') throw new LiveProtocolError(what);
  if (text.length > Math.ceil(max / 3) * 4) throw new LiveProtocolError(`${what} length`);
  if (text.length % 4 !== 0 || !BASE64_PATTERN.test(text)) throw new LiveProtocolError(what);
  const binary = atob(text);
  if (binary.length > max) throw new LiveProtocolError(`${what} length`);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  if (encodeBase64(bytes) !== text) throw new LiveProtocolError(what);
  return bytes;
}

/** Base64 with the URL-safe alphabet and no padding, as instance proofs are written. */
export function encodeBase64Url(bytes: Uint8Array): string {
  return encodeBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
