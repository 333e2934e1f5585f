import { describe, expect, it } from 'vitest';
import { rootFor, type RootName } from './route';

describe('rootFor', () => {
  const cases: [hash: string, root: RootName][] = [
    ['#/overlay', 'overlay'],
    ['#/overlay/', 'overlay'],
    ['#/overlay?monitor=2', 'overlay'],
    ['#/overlayed', 'overlay'],
    ['', 'main'],
    ['#', 'main'],
    ['#/', 'main'],
    ['#/main', 'main'],
    ['#overlay', 'main'],
    ['#/Overlay', 'main'],
    ['/overlay', 'main'],
    ['#/settings#/overlay', 'main'],
  ];

  it.each(cases)('%j → %s', (hash, root) => {
    expect(rootFor(hash)).toBe(root);
  });
});
