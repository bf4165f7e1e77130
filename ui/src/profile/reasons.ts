// Why a profile or photo request failed, as the photo screens word it, and how a failed request
// maps to that reason.
import { BackendError } from '../lib/backend';

export type Reason =
  | 'format'
  | 'animated'
  | 'too-large'
  | 'too-many-pixels'
  | 'too-small'
  | 'unreadable'
  | 'crop'
  | 'rate-limited'
  | 'busy'
  | 'timeout'
  | 'decoder'
  | 'signed-out'
  | 'account-changed'
  | 'unavailable'
  | 'refused'
  | 'no-answer'
  | 'conflict';

/** A failure of the profile's own making (a full lane, a request no longer wanted, an answer
 * that could not be read), carrying its reason. */
export class ProfileFailure extends Error {
  override readonly name = 'ProfileFailure';
  constructor(
    readonly reason: Reason,
    message: string,
  ) {
    super(message);
  }
}

const BY_SERVER_CODE: Record<string, Reason> = {
  PROFILE_CONFLICT: 'conflict',
  SIGN_IN_REQUIRED: 'signed-out',
  ACCOUNT_CHANGED: 'account-changed',
  PHOTO_RATE_LIMITED: 'rate-limited',
  RATE_LIMITED: 'rate-limited',
  PHOTO_BUSY: 'busy',
  PHOTO_TIMEOUT: 'timeout',
  PHOTO_DECODER_FAILED: 'decoder',
  PHOTO_FORMAT: 'format',
  PHOTO_ANIMATED: 'animated',
  PHOTO_TOO_LARGE: 'too-large',
  PHOTO_TOO_MANY_PIXELS: 'too-many-pixels',
  PHOTO_TOO_SMALL: 'too-small',
  PHOTO_UNREADABLE: 'unreadable',
  PHOTO_CROP: 'crop',
  INVALID_PHOTO_REQUEST: 'refused',
};

const BY_CODE: Record<string, Reason> = {
  conflict: 'conflict',
  unauthorized: 'signed-out',
  cancelled: 'account-changed',
  'rate-limited': 'rate-limited',
  busy: 'busy',
  'not-found': 'unavailable',
  invalid: 'refused',
  'permission-denied': 'refused',
};

function data_member(error: BackendError, key: string): unknown {
  const data = error.data;
  return typeof data === 'object' && data !== null ? (data as Record<string, unknown>)[key] : undefined;
}

/** The reason of a failed profile request: the service's code wins, then the command's code;
 * anything else means no answer arrived. */
export function reason_of(error: unknown): Reason {
  if (error instanceof ProfileFailure) return error.reason;
  if (!(error instanceof BackendError)) return 'no-answer';
  const server = data_member(error, 'server_code');
  if (typeof server === 'string' && Object.hasOwn(BY_SERVER_CODE, server)) return BY_SERVER_CODE[server];
  return Object.hasOwn(BY_CODE, error.code) ? BY_CODE[error.code] : 'no-answer';
}

/** The seconds a refusal asks to wait, when the service gave them (1 to 3600). */
export function retry_after_of(error: unknown): number | null {
  if (!(error instanceof BackendError)) return null;
  const seconds = data_member(error, 'retry_after_seconds');
  return Number.isInteger(seconds) && (seconds as number) >= 1 && (seconds as number) <= 3600 ? (seconds as number) : null;
}

/** Reasons that need another picture: saving the same one again cannot help. */
export const NEEDS_ANOTHER_PICTURE: ReadonlySet<Reason> = new Set([
  'format',
  'animated',
  'too-large',
  'too-many-pixels',
  'too-small',
  'unreadable',
  'refused',
  'unavailable',
]);
