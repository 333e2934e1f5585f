import { useEffect, useRef, useState } from 'react';

/**
 * While `active`, follows `value` at most once per animation frame: changes that arrive
 * within one frame collapse into the latest of them. While not active, `value` passes
 * through at once, so the final text of a stream is never held back by a frame.
 */
export function useFrameCoalesced<T>(value: T, active: boolean): T {
  const [shown, setShown] = useState(value);
  const latest = useRef(value);
  const pending = useRef<number | null>(null);

  // Outside a stream the shown value tracks the input, so a stream starts from it.
  if (!active && !Object.is(shown, value)) setShown(value);

  useEffect(() => {
    latest.current = value;
    if (!active || pending.current !== null) return;
    pending.current = requestAnimationFrame(() => {
      pending.current = null;
      setShown(latest.current);
    });
  }, [value, active]);

  // Only leaving the stream (or unmounting) drops a pending frame; new values ride on it.
  useEffect(() => {
    if (!active) return;
    return () => {
      if (pending.current !== null) cancelAnimationFrame(pending.current);
      pending.current = null;
    };
  }, [active]);

  return active ? shown : value;
}
