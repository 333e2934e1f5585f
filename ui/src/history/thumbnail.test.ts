import { describe, expect, it, vi } from 'vitest';
import { createThumbnailMaker, thumbnailSize, type DecodedImage, type ImageCodec } from './thumbnail';

describe('thumbnailSize', () => {
  it.each<[number, number, { width: number; height: number } | null]>([
    [4000, 1000, { width: 160, height: 40 }],
    [100, 50, { width: 100, height: 50 }],
    [1000, 4000, { width: 40, height: 160 }],
    [160, 160, { width: 160, height: 160 }],
    [320, 241, { width: 160, height: 121 }],
    [5000, 3, { width: 160, height: 1 }],
    [0, 100, null],
    [100, 0, null],
  ])('%i×%i', (w, h, size) => {
    expect(thumbnailSize(w, h)).toEqual(size);
  });
});

function fakeCodec(width: number, height: number, output?: string) {
  const image: DecodedImage = { width, height, source: {} as CanvasImageSource };
  const codec: ImageCodec = {
    decode: vi.fn(async () => image),
    encodeJpeg: vi.fn(() => output ?? 'data:image/jpeg;base64,THUMB'),
  };
  return codec;
}

describe('createThumbnailMaker', () => {
  it('decodes the bare base64 as JPEG and encodes at the fitted size, quality 0.6', async () => {
    const codec = fakeCodec(4000, 1000);
    const make = createThumbnailMaker(codec);
    await expect(make('QUJD')).resolves.toBe('data:image/jpeg;base64,THUMB');
    expect(codec.decode).toHaveBeenCalledWith('data:image/jpeg;base64,QUJD');
    expect(codec.encodeJpeg).toHaveBeenCalledWith(
      expect.anything(),
      { width: 160, height: 40 },
      0.6,
    );
  });

  it('yields null for an empty picture, a decode failure or a non-JPEG result', async () => {
    const empty = fakeCodec(0, 10);
    await expect(createThumbnailMaker(empty)('x')).resolves.toBeNull();
    expect(empty.encodeJpeg).not.toHaveBeenCalled();

    const broken = fakeCodec(10, 10);
    vi.mocked(broken.decode).mockRejectedValueOnce(new Error('bad image'));
    await expect(createThumbnailMaker(broken)('x')).resolves.toBeNull();

    const png = fakeCodec(10, 10, 'data:image/png;base64,AAAA');
    await expect(createThumbnailMaker(png)('x')).resolves.toBeNull();
  });
});
