import { afterEach, describe, expect, it, vi } from 'vitest';
import { decodePicture } from './decodePicture';

type Outcome = 'load' | 'error';
type DecodeBehaviour = 'resolves' | 'rejects' | 'missing';

// A stand-in for the browser's Image: loads (or fails) right after src is set.
function imageClass(load: Outcome, decode: DecodeBehaviour) {
  return class {
    decoding = '';
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    decode =
      decode === 'missing'
        ? undefined
        : () => (decode === 'resolves' ? Promise.resolve() : Promise.reject(new Error('EncodingError')));
    set src(_: string) {
      setTimeout(() => (load === 'load' ? this.onload?.() : this.onerror?.()), 0);
    }
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('decodePicture', () => {
  it.each<[string, Outcome, DecodeBehaviour, boolean]>([
    ['decode() succeeds', 'load', 'resolves', true],
    ['decode() refuses but the image loads', 'load', 'rejects', true],
    ['decode() refuses and the image is broken', 'error', 'rejects', false],
    ['no decode(): the load event decides', 'load', 'missing', true],
    ['no decode(), broken image', 'error', 'missing', false],
  ])('%s', async (_, load, decode, ok) => {
    vi.stubGlobal('Image', imageClass(load, decode));
    const result = decodePicture('data:image/jpeg;base64,AAAA');
    if (ok) await expect(result).resolves.toBeUndefined();
    else await expect(result).rejects.toThrow('could not be decoded');
  });
});
