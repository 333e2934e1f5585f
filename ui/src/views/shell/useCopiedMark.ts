import { useCallback, useEffect, useRef, useState } from 'react';

/** How long a confirmation mark stays. */
export const COPIED_MARK_MS = 2000;

/**
 * The "Copied" mark: `mark` shows it for two seconds; a new mark within that time
 * restarts the timer, so at most one timer is pending.
 */
export function useCopiedMark(): [copied: boolean, mark: () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const mark = useCallback((): void => {
    if (timer.current !== null) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_MARK_MS);
  }, []);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  return [copied, mark];
}
