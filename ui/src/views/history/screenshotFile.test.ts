import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { saveScreenshot, screenshotFileName, slugify } from './screenshotFile';

// Base64 of the first bytes of a PNG file and of a JPEG file.
const PNG = 'iVBORw0KGgoAAAANSUhEUg==';
const JPEG = '/9j/4AAQSkZJRgABAQ==';
const DAY = new Date(2026, 0, 7, 23, 30);

describe('slugify', () => {
  const sixtyLetters = 'The quick brown fox jumps over the lazy dog again and again!';

  it.each([
    ['letters, digits and spaces', 'Q&A: Quarterly Report 2025', 'q-a-quarterly-report-2025'],
    ['punctuation only', '?!… — ***', 'screenshot'],
    ['empty', '', 'screenshot'],
    ['symbols at both ends', '  ### Hello, world! ###  ', 'hello-world'],
    ['Cyrillic and Japanese', 'Привет мир: 日本語のテスト', 'привет-мир-日本語のテスト'],
    ['digits of other scripts', 'Итог ٣ шага', 'итог-٣-шага'],
    ['a 60-letter sentence', sixtyLetters, 'the-quick-brown-fox-jumps-over-the-lazy-'],
  ])('%s', (_what, title, slug) => {
    expect(slugify(title)).toBe(slug);
  });

  it('cuts at 40 code units and keeps a "-" that falls inside', () => {
    expect(slugify(sixtyLetters)).toHaveLength(40);
    expect(slugify(sixtyLetters).endsWith('-')).toBe(true);
  });
});

describe('screenshotFileName', () => {
  it.each([
    ['PNG data', 'Sales chart', PNG, 'tolva-sales-chart-20260107.png'],
    ['JPEG data', 'Sales chart', JPEG, 'tolva-sales-chart-20260107.jpg'],
    ['a punctuation-only title', '...', JPEG, 'tolva-screenshot-20260107.jpg'],
  ])('%s', (_what, title, data, name) => {
    expect(screenshotFileName(title, DAY, data)).toBe(name);
  });
});

describe('saveScreenshot', () => {
  let blobs: Blob[];
  let clicked: { download: string; href: string; attached: boolean }[];
  const { createObjectURL, revokeObjectURL } = URL;

  beforeEach(() => {
    vi.useFakeTimers();
    blobs = [];
    clicked = [];
    // jsdom has no blob addresses and no downloads: record what the page hands over.
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return `blob:tolva://localhost/${blobs.length}`;
    });
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ download: this.download, href: this.href, attached: this.isConnected });
    });
  });

  afterEach(() => {
    vi.useRealTimers();
    Object.assign(URL, { createObjectURL, revokeObjectURL });
  });

  it('offers the decoded bytes under the name, then leaves no link and frees the address', async () => {
    saveScreenshot(PNG, 'tolva-chart-20260107.png');

    expect(clicked).toEqual([
      { download: 'tolva-chart-20260107.png', href: 'blob:tolva://localhost/1', attached: true },
    ]);
    expect(document.querySelectorAll('a')).toHaveLength(0);
    const [blob] = blobs;
    expect(blob?.type).toBe('image/png');
    const bytes = new Uint8Array(await blob!.arrayBuffer());
    expect(Array.from(bytes.slice(0, 8))).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

    // The download reads the blob after the click, so the address is freed later.
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:tolva://localhost/1');
  });

  it('types JPEG data as image/jpeg', () => {
    saveScreenshot(JPEG, 'x.jpg');
    expect(blobs[0]?.type).toBe('image/jpeg');
  });

  it('refuses text that is not base64 without offering anything', () => {
    expect(() => saveScreenshot('not base64 at all!', 'x.jpg')).toThrow();
    expect(clicked).toHaveLength(0);
  });
});
