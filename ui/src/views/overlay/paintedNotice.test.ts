import { describe, expect, it } from 'vitest';
import { frameNumber } from './paintedNotice';

const soi = '\xff\xd8';
const segment = (marker: string, body: string): string => {
  const length = body.length + 2;
  return marker + String.fromCharCode(length >> 8, length & 0xff) + body;
};
const jfif = segment('\xff\xe0', 'JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00');

describe('frameNumber', () => {
  it.each([
    ['a numbered picture', btoa(soi + jfif + segment('\xff\xfe', 'frame 41') + '\xff\xdb'), 41],
    ['a comment right after SOI', btoa(soi + segment('\xff\xfe', 'frame 7') + jfif), 7],
    ['a comment after two application segments', btoa(soi + jfif + segment('\xff\xe1', 'Exif') + segment('\xff\xfe', 'frame 9')), 9],
    ['a comment after the tables', btoa(soi + jfif + segment('\xff\xdb', 'q') + segment('\xff\xfe', 'frame 9')), null],
    ['the largest number', btoa(soi + jfif + segment('\xff\xfe', 'frame 4294967295')), 4294967295],
    ['a number past 32 bits', btoa(soi + segment('\xff\xfe', 'frame 4294967296') + jfif), null],
    ['a plain JFIF file', btoa(soi + jfif), null],
    ['another comment', btoa(soi + segment('\xff\xfe', 'made by a camera') + jfif), null],
    ['a comment with more after the number', btoa(soi + segment('\xff\xfe', 'frame 12x') + jfif), null],
    ['a comment longer than the text read', btoa(soi + segment('\xff\xfe', 'frame 1' + ' '.repeat(80)) + jfif), null],
    ['a segment claiming more than it has', btoa(soi + '\xff\xfe\x00\x30frame 3'), null],
    ['text that is not base64', '%%%%not base64%%%%', null],
    ['an empty text', '', null],
  ])('%s', (_, text, expected) => {
    expect(frameNumber(text)).toBe(expected);
  });
});
