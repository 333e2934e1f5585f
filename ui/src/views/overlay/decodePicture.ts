/**
 * Resolves once the image at `src` is decoded, so swapping it onto the screen shows it at
 * once instead of a blank frame; rejects when it cannot be decoded.
 */
export function decodePicture(src: string): Promise<void> {
  const image = new Image();
  image.decoding = 'async';
  const loaded = new Promise<void>((resolve, reject) => {
    image.onload = () => resolve();
    image.onerror = () => reject(new Error('The picture could not be decoded.'));
  });
  image.src = src;
  if (typeof image.decode !== 'function') return loaded;
  // Some engines reject decode() for reasons other than a broken image; load still tells.
  return image.decode().catch(() => loaded);
}
