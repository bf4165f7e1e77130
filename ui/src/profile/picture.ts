// Preparing a picture on this PC before anything is sent: the checks on its bytes (size, type,
// motion, dimensions, EXIF), decoding with its orientation, scaling down, and the bytes to send.
import { ProfileFailure, type Reason } from './reasons';

export const MAX_FILE_BYTES = 26_214_400;
export const MAX_PIXELS = 16_000_000;
export const MIN_SIDE = 64;
export const MAX_SIDE = 2048;
export const MAX_SENT_BYTES = 5_242_880;
export const QUALITIES = [0.9, 0.82, 0.72] as const;

export type PictureType = 'jpeg' | 'png' | 'webp';

export interface Examined {
  type: PictureType;
  width: number;
  height: number;
  /** Whether the file carries EXIF data (which may hold where it was taken). */
  exif: boolean;
}

export interface PreparedPicture {
  bytes: Uint8Array;
  width: number;
  height: number;
  /** The decoded picture, to draw. */
  image: CanvasImageSource;
  close(): void;
}

const fail = (reason: Reason) => new ProfileFailure(reason, `The picture was refused: ${reason}.`);

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function ascii(bytes: Uint8Array, at: number, length: number): string {
  return at + length <= bytes.length ? String.fromCharCode(...bytes.subarray(at, at + length)) : '';
}

function sniff(bytes: Uint8Array): PictureType | null {
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'jpeg';
  if (bytes.length >= 8 && PNG_SIGNATURE.every((byte, i) => bytes[i] === byte)) return 'png';
  if (ascii(bytes, 0, 4) === 'RIFF' && ascii(bytes, 8, 4) === 'WEBP') return 'webp';
  return null;
}

interface Facts {
  width: number;
  height: number;
  animated: boolean;
  exif: boolean;
}

function png_facts(bytes: Uint8Array, view: DataView): Facts {
  const facts: Facts = { width: 0, height: 0, animated: false, exif: false };
  if (bytes.length >= 24 && ascii(bytes, 12, 4) === 'IHDR') {
    facts.width = view.getUint32(16);
    facts.height = view.getUint32(20);
  }
  let seenData = false;
  for (let at = 8; at + 8 <= bytes.length; ) {
    const length = view.getUint32(at);
    const type = ascii(bytes, at + 4, 4);
    if (type === 'IDAT') seenData = true;
    if (type === 'acTL' && !seenData) facts.animated = true;
    if (type === 'eXIf') facts.exif = true;
    if (type === 'IEND') break;
    at += 12 + length;
  }
  return facts;
}

function webp_facts(bytes: Uint8Array, view: DataView): Facts {
  const facts: Facts = { width: 0, height: 0, animated: false, exif: false };
  for (let at = 12; at + 8 <= bytes.length; ) {
    const type = ascii(bytes, at, 4);
    const length = view.getUint32(at + 4, true);
    const body = at + 8;
    if (type === 'VP8X' && body + 10 <= bytes.length) {
      if (bytes[body] & 2) facts.animated = true;
      facts.width = (bytes[body + 4] | (bytes[body + 5] << 8) | (bytes[body + 6] << 16)) + 1;
      facts.height = (bytes[body + 7] | (bytes[body + 8] << 8) | (bytes[body + 9] << 16)) + 1;
    } else if (type === 'ANIM' || type === 'ANMF') {
      facts.animated = true;
    } else if (type === 'EXIF') {
      facts.exif = true;
    } else if (type === 'VP8 ' && facts.width === 0 && body + 10 <= bytes.length) {
      if (bytes[body + 3] === 0x9d && bytes[body + 4] === 0x01 && bytes[body + 5] === 0x2a) {
        facts.width = view.getUint16(body + 6, true) & 0x3fff;
        facts.height = view.getUint16(body + 8, true) & 0x3fff;
      }
    } else if (type === 'VP8L' && facts.width === 0 && body + 5 <= bytes.length) {
      if (bytes[body] === 0x2f) {
        const bits = view.getUint32(body + 1, true);
        facts.width = (bits & 0x3fff) + 1;
        facts.height = ((bits >>> 14) & 0x3fff) + 1;
      }
    }
    at = body + length + (length & 1);
  }
  return facts;
}

/** JPEG markers: the first start-of-frame gives the size; an APP1 segment that starts with
 * "Exif" and two zero bytes is EXIF data. */
function jpeg_facts(bytes: Uint8Array, view: DataView): Facts {
  const facts: Facts = { width: 0, height: 0, animated: false, exif: false };
  let at = 2;
  while (at < bytes.length) {
    if (bytes[at] !== 0xff) break;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1; // a fill byte
      continue;
    }
    if (marker === undefined) break;
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd9)) {
      at += 2; // a marker without a length
      continue;
    }
    if (at + 4 > bytes.length) break;
    const length = view.getUint16(at + 2);
    if (marker === 0xe1 && ascii(bytes, at + 4, 4) === 'Exif' && bytes[at + 8] === 0 && bytes[at + 9] === 0) {
      facts.exif = true;
    }
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      if (at + 9 <= bytes.length) {
        facts.height = view.getUint16(at + 5);
        facts.width = view.getUint16(at + 7);
      }
      break;
    }
    if (marker === 0xda) break; // the image data starts; no frame header came before it
    at += 2 + length;
  }
  return facts;
}

/** The checks on a picture's bytes, before it is decoded; answers its type, size and whether it
 * carries EXIF, or throws the reason it is refused. */
export function examine(bytes: Uint8Array): Examined {
  if (bytes.length > MAX_FILE_BYTES) throw fail('too-large');
  const type = sniff(bytes);
  if (type === null) throw fail('format');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const facts = type === 'png' ? png_facts(bytes, view) : type === 'webp' ? webp_facts(bytes, view) : jpeg_facts(bytes, view);
  if (facts.animated) throw fail('animated');
  if (facts.width === 0 || facts.height === 0) throw fail('unreadable');
  if (facts.width * facts.height > MAX_PIXELS) throw fail('too-large');
  if (facts.width < MIN_SIDE || facts.height < MIN_SIDE) throw fail('too-small');
  return { type, width: facts.width, height: facts.height, exif: facts.exif };
}

/** The size a decoded picture is drawn at: its longer side at most 2048. */
export function scaled_size(width: number, height: number): { width: number; height: number; scaled: boolean } {
  const longer = Math.max(width, height);
  if (longer <= MAX_SIDE) return { width, height, scaled: false };
  const factor = MAX_SIDE / longer;
  return { width: Math.round(width * factor), height: Math.round(height * factor), scaled: true };
}

/** Whether this page's canvas writes WebP; WebKitGTK writes PNG when asked for WebP, and the
 * pictures are then sent as JPEG at the same qualities. Learnt from the first encoding. */
let writesWebp: boolean | null = null;

function to_blob(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
}

/** The picture encoded at the first quality whose result is at most 5 MiB. */
async function encode(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  for (const quality of QUALITIES) {
    let blob: Blob | null = null;
    if (writesWebp !== false) {
      blob = await to_blob(canvas, 'image/webp', quality);
      writesWebp = blob?.type === 'image/webp';
      if (!writesWebp) blob = null;
    }
    blob ??= await to_blob(canvas, 'image/jpeg', quality);
    if (blob && blob.size <= MAX_SENT_BYTES) return new Uint8Array(await blob.arrayBuffer());
  }
  throw fail('too-large');
}

/** Reads, checks, decodes and, where needed, re-encodes a chosen picture. A file over the limit
 * is refused before it is read. */
export async function prepare_picture(file: Blob): Promise<PreparedPicture> {
  if (file.size > MAX_FILE_BYTES) throw fail('too-large');
  let original: Uint8Array;
  try {
    original = new Uint8Array(await file.arrayBuffer());
  } catch {
    throw fail('unreadable');
  }
  const examined = examine(original);
  let decoded: ImageBitmap;
  try {
    decoded = await createImageBitmap(file, { imageOrientation: 'from-image' });
  } catch {
    throw fail('unreadable');
  }
  const size = scaled_size(decoded.width, decoded.height);
  if (Math.min(size.width, size.height) < MIN_SIDE) {
    decoded.close();
    throw fail('too-small');
  }
  if (!size.scaled && original.length <= MAX_SENT_BYTES && !examined.exif) {
    return { bytes: original, width: size.width, height: size.height, image: decoded, close: () => decoded.close() };
  }
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext('2d');
  if (!context) {
    decoded.close();
    throw fail('unreadable');
  }
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(decoded, 0, 0, size.width, size.height);
  decoded.close();
  const bytes = await encode(canvas);
  return {
    bytes,
    width: size.width,
    height: size.height,
    image: canvas,
    close: () => {
      canvas.width = 0;
      canvas.height = 0;
    },
  };
}
