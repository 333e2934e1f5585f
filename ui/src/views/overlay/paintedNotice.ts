// Tells the host which frame the overlay page has drawn while its window is shown. The
// host covers the page with a still of the new frame until then: a web view that was
// hidden shows what it drew last time for a moment after it is mapped again.

import { invoke } from '../../bridge';

/** Names a picture to the host: the end of its text, which differs between frames. */
export const frameTag = (text: string): string => text.slice(-32);

// The second frame callback runs only once the web view has put out the frame that the
// first one began, so the host never uncovers a page that still shows an older picture.
const afterTwoFrames = (run: () => void): void => {
  requestAnimationFrame(() => requestAnimationFrame(run));
};

/** Follows the shown frame and the page's visibility; returns the stop function. */
export function createPaintedNotice(): { shown(text: string): void; stop(): void } {
  let current: string | null = null;
  let stopped = false;

  const confirm = (): void => {
    if (stopped || current === null || document.visibilityState !== 'visible') return;
    const tag = current;
    afterTwoFrames(() => {
      if (stopped || tag !== current || document.visibilityState !== 'visible') return;
      invoke('overlay_frame_ready', { tag }).catch(() => undefined);
    });
  };

  document.addEventListener('visibilitychange', confirm);
  return {
    shown(text) {
      current = frameTag(text);
      confirm();
    },
    stop() {
      stopped = true;
      document.removeEventListener('visibilitychange', confirm);
    },
  };
}
