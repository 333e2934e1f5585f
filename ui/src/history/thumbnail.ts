// Preview thumbnails of captures: the size rule is pure, the pixel work sits behind a codec
// so it can be replaced where images cannot be decoded (tests, jsdom).

export const THUMBNAIL_BOX = 160;
export const THUMBNAIL_QUALITY = 0.6;
const JPEG_DATA_PREFIX = 'data:image/jpeg;base64,';

export interface Size {
  width: number;
  height: number;
}

/** Fits a picture into the 160×160 box without enlarging it; null for an empty picture. */
export function thumbnailSize(width: number, height: number): Size | null {
  if (!(width > 0) || !(height > 0)) return null;
  const scale = Math.min(1, THUMBNAIL_BOX / Math.max(width, height));
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
  };
}

export interface DecodedImage extends Size {
  source: CanvasImageSource;
}

export interface ImageCodec {
  decode(dataUrl: string): Promise<DecodedImage>;
  /** Draws `image` at `size` and returns it as a JPEG data address. */
  encodeJpeg(image: DecodedImage, size: Size, quality: number): string;
}

/** Resolves to null (never rejects) when the thumbnail cannot be made. */
export type ThumbnailMaker = (imageBase64: string) => Promise<string | null>;

export function createThumbnailMaker(codec: ImageCodec): ThumbnailMaker {
  return async (imageBase64) => {
    try {
      const image = await codec.decode(`data:image/jpeg;base64,${imageBase64}`);
      const size = thumbnailSize(image.width, image.height);
      if (!size) return null;
      const url = codec.encodeJpeg(image, size, THUMBNAIL_QUALITY);
      // A canvas that cannot write JPEG falls back to PNG; that is not a valid preview.
      return url.startsWith(JPEG_DATA_PREFIX) ? url : null;
    } catch {
      return null;
    }
  };
}

export const canvasCodec: ImageCodec = {
  async decode(dataUrl) {
    const img = new Image();
    img.src = dataUrl;
    await img.decode();
    return { width: img.naturalWidth, height: img.naturalHeight, source: img };
  },
  encodeJpeg(image, size, quality) {
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('No 2D canvas context.');
    ctx.drawImage(image.source, 0, 0, size.width, size.height);
    return canvas.toDataURL('image/jpeg', quality);
  },
};

export const makeThumbnail: ThumbnailMaker = createThumbnailMaker(canvasCodec);
