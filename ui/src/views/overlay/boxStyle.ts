import type { CSSProperties } from 'react';
import type { Box } from './layout';

export function boxStyle(box: Box): CSSProperties {
  return { left: box.left, top: box.top, width: box.width, height: box.height };
}
