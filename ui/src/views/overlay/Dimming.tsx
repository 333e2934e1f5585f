import type { Rect } from './geometry';
import { boxStyle } from './boxStyle';
import { dimBands, type Viewport } from './layout';

interface Props {
  selection: Rect | null;
  viewport: Viewport;
}

/** Darkens everything except the selection; the whole window when there is none. */
export function Dimming({ selection, viewport }: Props) {
  if (!selection) return <div className="overlay-dim overlay-dim-full" data-testid="overlay-dim" />;
  return (
    <>
      {dimBands(selection, viewport).map((band, i) => (
        <div key={i} className="overlay-dim overlay-dim-band" data-testid="overlay-band" style={boxStyle(band)} />
      ))}
    </>
  );
}
