// Small picture files built byte by byte: just enough header for the checks made before decoding.

function u32be(value: number): number[] {
  return [(value >>> 24) & 255, (value >>> 16) & 255, (value >>> 8) & 255, value & 255];
}
const u32le = (value: number) => u32be(value).reverse();
const u16be = (value: number) => [(value >>> 8) & 255, value & 255];
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

function png_chunk(type: string, data: number[] = []): number[] {
  return [...u32be(data.length), ...ascii(type), ...data, 0, 0, 0, 0];
}

/** A PNG header with the given size and extra chunks before and after its image data. */
export function png(width: number, height: number, { before = [] as string[], after = [] as string[] } = {}): Uint8Array {
  const ihdr = [...u32be(width), ...u32be(height), 8, 6, 0, 0, 0];
  return new Uint8Array([
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
    ...png_chunk('IHDR', ihdr),
    ...before.flatMap((type) => png_chunk(type, [0, 0, 0, 0])),
    ...png_chunk('IDAT', [1, 2, 3]),
    ...after.flatMap((type) => png_chunk(type, [0, 0, 0, 0])),
    ...png_chunk('IEND'),
  ]);
}

/** A JPEG's markers up to its frame header: an optional APP1 segment (EXIF or another), fill bytes
 * and a DHT segment that must not be taken for a frame. */
export function jpeg(width: number, height: number, { app1 = null as string | null, frame = 0xc2 } = {}): Uint8Array {
  const segment = (marker: number, data: number[]) => [0xff, marker, ...u16be(data.length + 2), ...data];
  const app1Data = app1 === null ? [] : segment(0xe1, [...ascii(app1), 0, 0, ...ascii('MM'), 0, 42]);
  return new Uint8Array([
    0xff, 0xd8,
    ...segment(0xe0, [...ascii('JFIF'), 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]),
    ...app1Data,
    0xff, 0xff, // fill
    ...segment(0xc4, [0, 1, 2, 3]),
    ...segment(frame, [8, ...u16be(height), ...u16be(width), 3, 1, 0x22, 0]),
    0xff, 0xda, 0, 2,
  ]);
}

function riff(chunks: number[][]): Uint8Array {
  const body = [...ascii('WEBP'), ...chunks.flat()];
  return new Uint8Array([...ascii('RIFF'), ...u32le(body.length), ...body]);
}

function webp_chunk(type: string, data: number[]): number[] {
  return [...ascii(type), ...u32le(data.length), ...data, ...(data.length & 1 ? [0] : [])];
}

const u24le = (value: number) => [value & 255, (value >>> 8) & 255, (value >>> 16) & 255];

/** An extended WebP: VP8X with its flags and size, and further chunk types. */
export function webp_extended(width: number, height: number, flags: number, extra: string[] = []): Uint8Array {
  return riff([
    webp_chunk('VP8X', [flags, 0, 0, 0, ...u24le(width - 1), ...u24le(height - 1)]),
    ...extra.map((type) => webp_chunk(type, [0, 0])),
  ]);
}

/** A simple lossy WebP. */
export function webp_lossy(width: number, height: number): Uint8Array {
  return riff([webp_chunk('VP8 ', [0, 0, 0, 0x9d, 0x01, 0x2a, width & 255, width >>> 8, height & 255, height >>> 8])]);
}

/** A lossless WebP. */
export function webp_lossless(width: number, height: number): Uint8Array {
  const bits = (width - 1) | ((height - 1) << 14);
  return riff([webp_chunk('VP8L', [0x2f, ...u32le(bits >>> 0)])]);
}
