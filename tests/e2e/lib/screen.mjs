// What the X server shows right now, read with xwd: the pixels a user would see,
// whatever client drew them (a page, a native still, a window background).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

/**
 * Parses an XWD dump of a 24/32-bit TrueColor screen. The header is 25 big-endian
 * CARD32 fields, then the window name, the colour map, and the rows.
 */
export function parseXwd(buffer) {
  const field = (i) => buffer.readUInt32BE(i * 4);
  const headerSize = field(0);
  const [format, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [
    field(2),
    field(4),
    field(5),
    field(7),
    field(11),
    field(12),
  ];
  const masks = { red: field(14), green: field(15), blue: field(16) };
  const ncolors = field(19);
  if (format !== 2 || bitsPerPixel !== 32) throw new Error(`unsupported XWD: format ${format}, ${bitsPerPixel} bpp`);
  const data = headerSize + ncolors * 12;
  if (buffer.length < data + bytesPerLine * height) throw new Error('truncated XWD');
  const shift = (mask) => Math.log2(mask & -mask);
  const shifts = { red: shift(masks.red), green: shift(masks.green), blue: shift(masks.blue) };
  return {
    width,
    height,
    /** [r, g, b] of the pixel at (x, y). */
    at(x, y) {
      const offset = data + y * bytesPerLine + x * 4;
      const p = byteOrder === 0 ? buffer.readUInt32LE(offset) : buffer.readUInt32BE(offset);
      return [(p >>> shifts.red) & 0xff, (p >>> shifts.green) & 0xff, (p >>> shifts.blue) & 0xff];
    },
  };
}

/** The whole screen as the X server shows it. */
export async function grabScreen() {
  const { stdout } = await run('xwd', ['-root', '-silent'], { encoding: 'buffer', maxBuffer: 256 * 1024 * 1024 });
  return parseXwd(stdout);
}
