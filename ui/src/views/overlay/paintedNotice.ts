// Tells the host which frame the overlay page has drawn while its window is shown. The
// host covers the page with a still of the new frame until then: a web view that was
// hidden shows what it drew last time for a moment after it is mapped again.

import { invoke } from '../../bridge';

/**
 * The host's number of a picture: the host writes it into a comment segment ("frame <n>")
 * after the JPEG's application segments. Null for a picture without one.
 */
export function frameNumber(text: string): number | null {
  let head: string;
  try {
    // 96 characters hold SOI, the JFIF segment and the longest comment the host writes.
    head = atob(text.slice(0, 96));
  } catch {
    return null;
  }
  const byte = (i: number): number => head.charCodeAt(i);
  const length = (at: number): number => (byte(at + 2) << 8) | byte(at + 3);
  if (head.length < 4 || byte(0) !== 0xff || byte(1) !== 0xd8) return null;
  let at = 2;
  while (at + 4 <= head.length && byte(at) === 0xff && byte(at + 1) >= 0xe0 && byte(at + 1) <= 0xef) {
    at += 2 + length(at);
  }
  if (at + 4 > head.length || byte(at) !== 0xff || byte(at + 1) !== 0xfe) return null;
  if (length(at) < 2 || head.length < at + 2 + length(at)) return null;
  const match = /^frame (\d{1,10})$/.exec(head.slice(at + 4, at + 2 + length(at)));
  if (!match) return null;
  const value = Number(match[1]);
  return value <= 0xffffffff ? value : null;
}

// The second frame callback runs only once the web view has put out the frame that the
// first one began, so the host never uncovers a page that still shows an older picture.
const afterTwoFrames = (run: () => void): void => {
  requestAnimationFrame(() => requestAnimationFrame(run));
};

/** Follows the shown frame and the page's visibility; returns the stop function. */
export function createPaintedNotice(): { shown(text: string): void; stop(): void } {
  let current: number | null = null;
  let stopped = false;

  const confirm = (): void => {
    if (stopped || current === null || document.visibilityState !== 'visible') return;
    const frame = current;
    afterTwoFrames(() => {
      if (stopped || frame !== current || document.visibilityState !== 'visible') return;
      invoke('overlay_frame_ready', { frame }).catch(() => undefined);
    });
  };

  document.addEventListener('visibilitychange', confirm);
  return {
    shown(text) {
      current = frameNumber(text);
      confirm();
    },
    stop() {
      stopped = true;
      document.removeEventListener('visibilitychange', confirm);
    },
  };
}
