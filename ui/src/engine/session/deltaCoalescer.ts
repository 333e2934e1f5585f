// Streamed answer text reaches the view at most once per frame, and not more often than
// about 30 times a second: a long answer arrives in hundreds of small pieces, and
// redrawing the conversation for each would cost more than the screen can show. The
// first piece goes through at once so the answer card appears without delay.

/** Runs `callback` before the next frame; returns its cancellation. */
export type FrameScheduler = (callback: () => void) => () => void;

/** The next animation frame after at least `ms` milliseconds (a timer where there are no frames). */
export function pacedFrames(ms: number): FrameScheduler {
  return (callback) => {
    let frame: number | null = null;
    const timer = setTimeout(() => {
      if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(() => callback());
      else callback();
    }, ms);
    return () => {
      clearTimeout(timer);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  };
}

// About 30 redraws a second: text still flows smoothly, and a long answer costs well
// under half the drawing work of redrawing on every frame.
export const STREAM_REDRAW_MS = 30;

export const nextFrame: FrameScheduler = pacedFrames(STREAM_REDRAW_MS);

export interface DeltaCoalescer {
  /** The whole answer text so far. */
  push(text: string): void;
  /** Applies a waiting text now (before reading the state, e.g. on a failure). */
  flush(): void;
  /** Forgets a waiting text (the final text replaces it). */
  drop(): void;
}

export function createDeltaCoalescer(schedule: FrameScheduler, apply: (text: string) => void): DeltaCoalescer {
  let waiting: string | null = null;
  let cancel: (() => void) | null = null;
  let started = false;

  const unschedule = (): void => {
    const pending = cancel;
    cancel = null;
    pending?.();
  };
  const flush = (): void => {
    unschedule();
    if (waiting === null) return;
    const text = waiting;
    waiting = null;
    apply(text);
  };

  return {
    push(text) {
      if (!started) {
        started = true;
        apply(text);
        return;
      }
      waiting = text;
      if (cancel) return;
      let ranAlready = false;
      const stop = schedule(() => {
        ranAlready = true;
        flush();
      });
      if (!ranAlready) cancel = stop;
    },
    flush,
    drop() {
      unschedule();
      waiting = null;
    },
  };
}
