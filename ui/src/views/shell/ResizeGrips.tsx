import type { MouseEvent } from 'react';
import { appWindow, type ResizeDirection } from '../../bridge';

// Edge strips 5 px thick between the corners, corners 11 × 11 (sizes in shell.css).
const GRIPS: readonly { direction: ResizeDirection; place: string }[] = [
  { direction: 'North', place: 'n' },
  { direction: 'South', place: 's' },
  { direction: 'West', place: 'w' },
  { direction: 'East', place: 'e' },
  { direction: 'NorthWest', place: 'nw' },
  { direction: 'NorthEast', place: 'ne' },
  { direction: 'SouthWest', place: 'sw' },
  { direction: 'SouthEast', place: 'se' },
];

function startResize(e: MouseEvent<HTMLElement>, direction: ResizeDirection): void {
  if (e.button !== 0) return;
  e.preventDefault();
  appWindow.startResizeDragging(direction).catch(() => undefined);
}

/** Invisible borders of the frameless window that resize it. */
export function ResizeGrips() {
  return (
    <div className="resize-grips" aria-hidden="true">
      {GRIPS.map(({ direction, place }) => (
        <div
          key={place}
          className={`resize-grip resize-grip-${place}`}
          data-direction={direction}
          onMouseDown={(e) => startResize(e, direction)}
        />
      ))}
    </div>
  );
}
