import type { CSSProperties } from 'react';
import type { Rect } from './geometry';
import { LABEL_OFFSET, sizeLabelPlacement } from './layout';

interface Props {
  selection: Rect;
  viewportHeight: number;
}

/** The selection's size in logical pixels, beside the box where it fits. */
export function SizeLabel({ selection, viewportHeight }: Props) {
  const placement = sizeLabelPlacement(selection, viewportHeight);
  if (!placement) return null;
  // Positioned against the box, whose own edges are the selection's edges.
  const style: CSSProperties = {
    ...(placement.side === 'below' ? { bottom: -LABEL_OFFSET } : { top: -LABEL_OFFSET }),
    ...(placement.align === 'right' ? { right: 0 } : { left: 0 }),
  };
  return (
    <div className="overlay-size" data-testid="overlay-size" style={style}>
      <span className="overlay-size-num">{selection.w}</span>
      <span className="overlay-size-faint">×</span>
      <span className="overlay-size-num">{selection.h}</span>
      <span className="overlay-size-faint">px</span>
    </div>
  );
}
