// Encoding a prepared picture where the canvas cannot write WebP (WebKitGTK writes PNG when asked
// for it): the picture goes out as JPEG at the same qualities, the first that fits 5 MiB.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAX_SENT_BYTES, prepare_picture } from '../../src/profile/picture';
import { jpeg } from './pictures';

afterEach(() => vi.unstubAllGlobals());

describe('a canvas that writes no WebP', () => {
  it('sends JPEG, stepping down the quality until it fits', async () => {
    const asked: string[] = [];
    const sizes: Record<number, number> = { 0.9: MAX_SENT_BYTES + 1, 0.82: MAX_SENT_BYTES, 0.72: 10 };
    HTMLCanvasElement.prototype.getContext = (() => ({ drawImage() {} })) as never;
    HTMLCanvasElement.prototype.toBlob = function toBlob(done: BlobCallback, type?: string, quality?: number) {
      asked.push(`${type} ${quality}`);
      // Asked for WebP, this canvas answers PNG, as WebKitGTK's does.
      const written = type === 'image/webp' ? 'image/png' : type!;
      done(new Blob([new Uint8Array(written === 'image/jpeg' ? sizes[quality!] : 4)], { type: written }));
    };
    Blob.prototype.arrayBuffer ??= async function arrayBuffer(this: Blob) {
      return new Uint8Array(this.size).buffer;
    };
    vi.stubGlobal('createImageBitmap', async () => ({ width: 4000, height: 3000, close() {} }));
    const file = new Blob([jpeg(4000, 3000) as BlobPart]);
    Object.defineProperty(file, 'arrayBuffer', { value: async () => jpeg(4000, 3000).buffer });
    const picture = await prepare_picture(file);
    expect([picture.width, picture.height, picture.bytes.length]).toEqual([2048, 1536, MAX_SENT_BYTES]);
    expect(asked).toEqual(['image/webp 0.9', 'image/jpeg 0.9', 'image/jpeg 0.82']);
    // Learnt once: the next picture is not asked for WebP again.
    asked.length = 0;
    await prepare_picture(file);
    expect(asked).toEqual(['image/jpeg 0.9', 'image/jpeg 0.82']);
  });
});
