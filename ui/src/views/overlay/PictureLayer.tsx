import { memo } from 'react';

/** The frozen picture, stretched to the window. Memoised: it must not re-render per mouse move. */
export const PictureLayer = memo(function PictureLayer({ src }: { src: string | null }) {
  if (!src) return null;
  return (
    <img className="overlay-picture" data-testid="overlay-picture" src={src} alt="" draggable={false} />
  );
});
