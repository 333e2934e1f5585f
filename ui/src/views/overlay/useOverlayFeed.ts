// Feeds the overlay view with the host's frozen pictures and the captured monitor's scale.

import { useEffect, type Dispatch } from 'react';
import { flushSync } from 'react-dom';
import { invoke, listen } from '../../bridge';
import { decodePicture } from './decodePicture';
import type { OverlayAction } from './overlayState';
import { createPaintedNotice } from './paintedNotice';

export const PICTURE_PREFIX = 'data:image/jpeg;base64,';

/**
 * On mount: shows the host's current picture, reads the scale, and follows "overlay-frame".
 * A picture replaces the shown one only once decoded; the newest picture always wins over
 * slower older ones. The host learns when the page has drawn it (see paintedNotice).
 */
export function useOverlayFeed(dispatch: Dispatch<OverlayAction>): void {
  useEffect(() => {
    let alive = true;
    let pictureTicket = 0;
    let scaleTicket = 0;
    const painted = createPaintedNotice();

    const refreshScale = (): void => {
      const ticket = ++scaleTicket;
      invoke('get_overlay_scale')
        .then(
          (answer) => (typeof answer === 'number' && answer > 0 ? answer : null),
          () => null,
        )
        .then((scale) => {
          if (alive && ticket === scaleTicket) dispatch({ type: 'scale', scale });
        });
    };

    const accept = (text: unknown): void => {
      if (typeof text !== 'string' || text === '') return;
      const ticket = ++pictureTicket;
      // Built once per picture: it is megabytes long and shared by every <img> showing it.
      const src = PICTURE_PREFIX + text;
      refreshScale();
      decodePicture(src)
        // An undecodable picture is still the newest one; show it rather than a stale one.
        .catch(() => undefined)
        .then(() => {
          if (!alive || ticket !== pictureTicket) return;
          // Rendered at once: the window may be shown any moment now.
          flushSync(() => dispatch({ type: 'picture', src }));
          painted.shown(text);
        });
    };

    const startTicket = pictureTicket;
    invoke('get_overlay_image').then(
      (text) => {
        // A frame event handled meanwhile carries a newer picture than this answer.
        if (alive && pictureTicket === startTicket) accept(text);
      },
      () => undefined,
    );
    refreshScale();

    let unlisten: (() => void) | null = null;
    listen<unknown>('overlay-frame', accept).then(
      (remove) => {
        if (alive) unlisten = remove;
        else remove();
      },
      (e: unknown) => console.error('[Tolva] overlay-frame listen failed:', e),
    );

    return () => {
      alive = false;
      painted.stop();
      unlisten?.();
    };
  }, [dispatch]);
}
