import { describe, expect, it } from 'vitest';
import { BackendError } from '../../src/lib/backend';
import { avatar_colour, drawn_as_capitals, initials, PALETTE } from '../../src/profile/avatar';
import { crop_of, key_view, max_zoom, normalize_view, pan, wheel_factor, zoom_about } from '../../src/profile/crop';
import { examine, MAX_FILE_BYTES, scaled_size } from '../../src/profile/picture';
import { ProfileFailure, reason_of, retry_after_of } from '../../src/profile/reasons';
import { read_people_answer, read_photo_answer, read_state_answer } from '../../src/profile/records';
import { jpeg, png, webp_extended, webp_lossless, webp_lossy } from './pictures';

describe('initials', () => {
  it.each([
    ['김민준', 32, '민준'],
    ['김 민준', 32, '민준'],
    ['김민준', 24, '민'],
    ['민준', 32, '민준'],
    ['Ada Lovelace', 32, 'AL'],
    ['ada  de la lovelace', 32, 'AL'],
    ['Ada Lovelace', 27, 'A'],
    ['ada', 32, 'AD'],
    ['a@b.c', 32, 'A'],
    ['  ', 32, '?'],
    ['', 20, '?'],
    ['山田 太郎', 32, '太郎'],
    ['さくら', 27, 'ら'],
    ['Ólafur Ragnar', 32, 'ÓR'],
    ['👩‍👩‍👧 family', 32, '👩‍👩‍👧F'],
  ])('%j at %i px gives %j', (name, size, expected) => {
    expect(initials(name, size)).toBe(expected);
  });

  it('draws only Latin, Greek, Cyrillic letters and digits as capitals', () => {
    expect([drawn_as_capitals('AL'), drawn_as_capitals('ΩЖ'), drawn_as_capitals('A1'), drawn_as_capitals('민준')]).toEqual([
      true,
      true,
      true,
      false,
    ]);
  });
});

describe('avatar colour', () => {
  it('is entry h mod 6 of the palette, h folding the code points modulo 2^32', () => {
    // "a": h = 97, 97 mod 6 = 1. "ab": 97 × 31 + 98 = 3105, mod 6 = 3.
    expect(avatar_colour('a')).toBe(PALETTE[1]);
    expect(avatar_colour('ab')).toBe(PALETTE[3]);
    // A long identity wraps past 2^32 without losing precision.
    let h = 0n;
    const identity = 'user_0123456789abcdefghijklmnopqrstuvwxyz-😀';
    for (const c of identity) h = (h * 31n + BigInt(c.codePointAt(0)!)) % 2n ** 32n;
    expect(avatar_colour(identity)).toBe(PALETTE[Number(h % 6n)]);
  });
});

describe('reason mapping', () => {
  const failure = (code: string, server_code?: string) =>
    new BackendError('x', code as never, [], server_code ? { server_code, status: 400 } : { status: 400 });
  it.each([
    ['conflict', 'PROFILE_CONFLICT', 'conflict'],
    ['server', 'SIGN_IN_REQUIRED', 'signed-out'],
    ['server', 'ACCOUNT_CHANGED', 'account-changed'],
    ['rate-limited', 'PHOTO_RATE_LIMITED', 'rate-limited'],
    ['server', 'RATE_LIMITED', 'rate-limited'],
    ['server', 'PHOTO_BUSY', 'busy'],
    ['server', 'PHOTO_TIMEOUT', 'timeout'],
    ['server', 'PHOTO_DECODER_FAILED', 'decoder'],
    ['invalid', 'PHOTO_FORMAT', 'format'],
    ['invalid', 'PHOTO_ANIMATED', 'animated'],
    ['invalid', 'PHOTO_TOO_LARGE', 'too-large'],
    ['invalid', 'PHOTO_TOO_MANY_PIXELS', 'too-many-pixels'],
    ['invalid', 'PHOTO_TOO_SMALL', 'too-small'],
    ['invalid', 'PHOTO_UNREADABLE', 'unreadable'],
    ['invalid', 'PHOTO_CROP', 'crop'],
    ['conflict', 'INVALID_PHOTO_REQUEST', 'refused'],
    ['invalid', 'SOMETHING_NEW', 'refused'],
    ['conflict', undefined, 'conflict'],
    ['unauthorized', undefined, 'signed-out'],
    ['cancelled', undefined, 'account-changed'],
    ['rate-limited', undefined, 'rate-limited'],
    ['busy', undefined, 'busy'],
    ['not-found', undefined, 'unavailable'],
    ['invalid', undefined, 'refused'],
    ['permission-denied', undefined, 'refused'],
    ['offline', undefined, 'no-answer'],
    ['server', undefined, 'no-answer'],
    ['unknown', undefined, 'no-answer'],
  ])('code %s with server code %s is %s', (code, server, reason) => {
    expect(reason_of(failure(code, server))).toBe(reason);
  });

  it('maps what is not a command error to no answer, and keeps its own failures', () => {
    expect(reason_of(new Error('boom'))).toBe('no-answer');
    expect(reason_of('text')).toBe('no-answer');
    expect(reason_of(new ProfileFailure('busy', 'Too many profile requests are waiting.'))).toBe('busy');
  });

  it('takes a retry-after of 1 to 3600 seconds only', () => {
    const withSeconds = (seconds: unknown) => new BackendError('x', 'rate-limited', [], { retry_after_seconds: seconds });
    expect([120, 0, 3601, 1.5, '5', null].map((s) => retry_after_of(withSeconds(s)))).toEqual([120, null, null, null, null, null]);
  });
});

describe('crop geometry', () => {
  it.each([
    // w, h, max zoom
    // The formula gives a 70 × 70 picture 70 / 64, so its window can still close in to 64 pixels.
    [70, 70, 1.09375],
    [128, 100, 1.5625],
    [4000, 3000, 4],
    [2048, 1536, 4],
    [64, 300, 1],
  ])('a %i × %i picture zooms up to %f', (w, h, zoom) => {
    expect(max_zoom(w, h)).toBeCloseTo(zoom);
  });

  it.each([
    // picture, view, crop
    [[70, 70], {}, { x: 0, y: 0, size: 70 }],
    [[70, 70], { zoom: 4 }, { x: 3, y: 3, size: 64 }],
    [[2048, 1536], {}, { x: 256, y: 0, size: 1536 }],
    [[2048, 1536], { zoom: 4 }, { x: 832, y: 576, size: 384 }],
    [[2048, 1536], { zoom: 9, cx: 0, cy: 99999 }, { x: 0, y: 1152, size: 384 }],
    [[2048, 1536], { zoom: 2, cx: 2048, cy: 0 }, { x: 1280, y: 0, size: 768 }],
    [[100, 64], { zoom: 0.5, cx: Number.NaN }, { x: 18, y: 0, size: 64 }],
  ] as const)('%j viewed as %j crops %j', ([w, h], view, crop) => {
    expect(crop_of(normalize_view(view, w, h), w, h)).toEqual(crop);
  });

  it('pans against the drag, scaled from screen to picture pixels, within the picture', () => {
    const view = normalize_view({ zoom: 2 }, 2000, 1000); // window side 500 px of picture
    expect(pan(view, 10, -20, 250, 2000, 1000)).toEqual({ cx: 980, cy: 540, zoom: 2 });
    expect(pan(view, -5000, 0, 250, 2000, 1000).cx).toBe(1750);
  });

  it('zooms about a screen point that stays over the same picture pixel', () => {
    const view = normalize_view({ zoom: 1 }, 4000, 4000);
    const point = { x: 50, y: -30 };
    const windowPx = 200;
    const before = { x: view.cx + point.x * (4000 / windowPx), y: view.cy + point.y * (4000 / windowPx) };
    const zoomed = zoom_about(view, 2, point.x, point.y, windowPx, 4000, 4000);
    const side = 4000 / zoomed.zoom;
    expect(zoomed.zoom).toBe(2);
    expect(zoomed.cx + point.x * (side / windowPx)).toBeCloseTo(before.x);
    expect(zoomed.cy + point.y * (side / windowPx)).toBeCloseTo(before.y);
  });

  it('zooms with the wheel by e^(−deltaY × unit × 0.0015)', () => {
    expect(wheel_factor(-100, 0)).toBeCloseTo(Math.exp(0.15));
    expect(wheel_factor(3, 1)).toBeCloseTo(Math.exp(-0.072));
    expect(wheel_factor(1, 2)).toBeCloseTo(Math.exp(-0.6));
  });

  it('moves the picture the way an arrow points, by 1% of the window (10% with Shift), and zooms by 1.1', () => {
    const w = 2048;
    const h = 1536;
    const view = normalize_view({ zoom: 2 }, w, h); // window side 768
    expect(key_view(view, 'ArrowRight', false, w, h)).toEqual({ cx: 1024 - 7.68, cy: 768, zoom: 2 });
    expect(key_view(view, 'ArrowUp', true, w, h)).toEqual({ cx: 1024, cy: 768 + 76.8, zoom: 2 });
    expect(key_view(view, '+', false, w, h)!.zoom).toBeCloseTo(2.2);
    expect(key_view(view, '=', false, w, h)!.zoom).toBeCloseTo(2.2);
    expect(key_view(view, '-', false, w, h)!.zoom).toBeCloseTo(2 / 1.1);
    expect(key_view(view, '_', false, w, h)!.zoom).toBeCloseTo(2 / 1.1);
    expect(key_view(view, '0', false, w, h)).toEqual({ cx: 1024, cy: 768, zoom: 1 });
    expect(key_view(view, 'a', false, w, h)).toBeNull();
  });
});

describe('picture checks before decoding', () => {
  const reason = (bytes: Uint8Array) => {
    try {
      examine(bytes);
      return 'accepted';
    } catch (error) {
      return (error as ProfileFailure).reason;
    }
  };

  it.each([
    ['a 70 × 70 PNG', png(70, 70), { type: 'png', width: 70, height: 70, exif: false }],
    ['a PNG with eXIf', png(300, 200, { after: ['eXIf'] }), { type: 'png', width: 300, height: 200, exif: true }],
    ['a progressive JPEG', jpeg(4000, 3000), { type: 'jpeg', width: 4000, height: 3000, exif: false }],
    ['a JPEG with EXIF', jpeg(800, 600, { app1: 'Exif' }), { type: 'jpeg', width: 800, height: 600, exif: true }],
    ['a JPEG with another APP1', jpeg(800, 600, { app1: 'http' }), { type: 'jpeg', width: 800, height: 600, exif: false }],
    ['a baseline JPEG', jpeg(64, 64, { frame: 0xc0 }), { type: 'jpeg', width: 64, height: 64, exif: false }],
    ['a lossy WebP', webp_lossy(640, 480), { type: 'webp', width: 640, height: 480, exif: false }],
    ['a lossless WebP', webp_lossless(1000, 70), { type: 'webp', width: 1000, height: 70, exif: false }],
    ['an extended WebP with EXIF', webp_extended(500, 400, 8, ['EXIF']), { type: 'webp', width: 500, height: 400, exif: true }],
  ])('%s is examined', (_, bytes, examined) => {
    expect(examine(bytes)).toEqual(examined);
  });

  it.each([
    ['a GIF', new TextEncoder().encode('GIF89a\x01\x00\x01\x00'), 'format'],
    ['nothing', new Uint8Array(), 'format'],
    ['an animated PNG', png(100, 100, { before: ['acTL'] }), 'animated'],
    ['a PNG whose acTL follows the image data', png(100, 100, { after: ['acTL'] }), 'accepted'],
    ['a WebP with the animation flag', webp_extended(100, 100, 2), 'animated'],
    ['a WebP with ANIM', webp_extended(100, 100, 0, ['ANIM']), 'animated'],
    ['a WebP with ANMF', webp_extended(100, 100, 0, ['ANMF']), 'animated'],
    ['a 63-pixel-high JPEG', jpeg(500, 63), 'too-small'],
    ['a 63-pixel-wide PNG', png(63, 500), 'too-small'],
    ['a JPEG without a frame', jpeg(0, 0).subarray(0, 22), 'unreadable'],
    ['a JPEG of zero height', jpeg(100, 0), 'unreadable'],
    ['a PNG of 16,000,001 pixels', png(16_000_001, 1), 'too-large'],
    ['a 4000 × 4000 PNG', png(4000, 4000), 'accepted'],
    ['a 4001 × 4000 PNG', png(4001, 4000), 'too-large'],
  ])('%s: %s', (_, bytes, expected) => {
    expect(reason(bytes)).toBe(expected);
  });

  it('refuses a file one byte over 25 MiB and examines one of exactly 25 MiB', () => {
    const at_limit = new Uint8Array(MAX_FILE_BYTES);
    at_limit.set(png(800, 600));
    expect(reason(at_limit)).toBe('accepted');
    const over = new Uint8Array(MAX_FILE_BYTES + 1);
    over.set(png(800, 600));
    expect(reason(over)).toBe('too-large');
  });

  it('scales a longer side over 2048 down to 2048', () => {
    expect(scaled_size(4000, 3000)).toEqual({ width: 2048, height: 1536, scaled: true });
    expect(scaled_size(1000, 5000)).toEqual({ width: 410, height: 2048, scaled: true });
    expect(scaled_size(2048, 100)).toEqual({ width: 2048, height: 100, scaled: false });
  });
});

describe('service answers', () => {
  const invalid = (read: () => unknown) => expect(read).toThrow(ProfileFailure);

  it('reads a profile state field by field', () => {
    expect(read_state_answer({ kind: 'state', state: { revision: 4, photo: 4, contract: 'c', replayed: false } })).toEqual({
      revision: 4,
      photo: 4,
    });
    expect(read_state_answer({ kind: 'state', state: { revision: 0, photo: null } })).toEqual({ revision: 0, photo: null });
    for (const state of [{ revision: -1, photo: null }, { revision: 1.5, photo: null }, { revision: 5, photo: 4 }, { revision: 0, photo: 0 }, { revision: '3' }]) {
      invalid(() => read_state_answer({ kind: 'state', state }));
    }
    invalid(() => read_state_answer({ kind: 'photo', bytes: [] }));
  });

  it('reads people who are exactly the asked users, once each', () => {
    const asked = ['u1', 'u2'];
    expect(
      read_people_answer({ kind: 'people', people: [{ user: 'u2', revision: 3, photo: 3 }, { user: 'u1', revision: null, photo: null }] }, asked),
    ).toEqual([
      { user: 'u2', revision: 3, photo: 3 },
      { user: 'u1', revision: null, photo: null },
    ]);
    const people = (list: unknown[]) => () => read_people_answer({ kind: 'people', people: list }, asked);
    const wrong = [
      [{ user: 'u1', revision: 1, photo: null }],
      [{ user: 'u1', revision: 1, photo: null }, { user: 'u1', revision: 1, photo: null }],
      [{ user: 'u1', revision: 1, photo: null }, { user: 'u3', revision: 1, photo: null }],
      [{ user: 'u1', revision: null, photo: 2 }, { user: 'u2', revision: 1, photo: null }],
      [{ user: 'u1', revision: 2, photo: 1 }, { user: 'u2', revision: 1, photo: null }],
      [{ user: 'u1', revision: -2, photo: null }, { user: 'u2', revision: 1, photo: null }],
    ];
    for (const list of wrong) expect(people(list)).toThrow('The people answer is not valid.');
  });

  it('reads photo bytes of 0 to 255 only', () => {
    expect([...read_photo_answer({ kind: 'photo', bytes: [0, 82, 255] })]).toEqual([0, 82, 255]);
    for (const bytes of [[256], [-1], [1.5], ['1']]) invalid(() => read_photo_answer({ kind: 'photo', bytes }));
  });
});
