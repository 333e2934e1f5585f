import type { Rect } from './geometry';
import { boxStyle } from './boxStyle';
import { handleBoxes, type Viewport } from './layout';
import { SizeLabel } from './SizeLabel';

interface Props {
  selection: Rect | null;
  picture: string | null;
  viewport: Viewport;
}

/**
 * The selected area, undimmed, with its frame, handles and size. Stays mounted (hidden)
 * between drags so the picture copy inside is not re-attached at every drag start.
 */
export function SelectionBox({ selection, picture, viewport }: Props) {
  const sel = selection ?? { x: 0, y: 0, w: 0, h: 0 };
  return (
    <div
      className="overlay-selection"
      data-testid="overlay-selection"
      hidden={!selection}
      style={{ left: sel.x, top: sel.y, width: sel.w, height: sel.h }}
    >
      {picture && (
        <div className="overlay-selection-clip">
          {/* Same address as the picture layer, so the browser reuses its decoded image. */}
          <img
            src={picture}
            alt=""
            draggable={false}
            style={{ left: -sel.x, top: -sel.y, width: viewport.width, height: viewport.height }}
          />
        </div>
      )}
      {selection && <SelectionMarks selection={selection} viewportHeight={viewport.height} />}
    </div>
  );
}

function SelectionMarks({ selection, viewportHeight }: { selection: Rect; viewportHeight: number }) {
  const { corners, edges } = handleBoxes(selection.w, selection.h);
  return (
    <>
      <div className="overlay-selection-frame" />
      {corners.map((box, i) => (
        <div key={`c${i}`} className="overlay-handle overlay-handle-corner" style={boxStyle(box)} />
      ))}
      {edges.map((box, i) => (
        <div key={`e${i}`} className="overlay-handle overlay-handle-edge" style={boxStyle(box)} />
      ))}
      <SizeLabel selection={selection} viewportHeight={viewportHeight} />
    </>
  );
}
