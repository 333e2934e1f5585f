import { useTimedFlag } from './useTimedFlag';

/** How long a confirmation mark stays. */
export const COPIED_MARK_MS = 2000;

/**
 * The "Copied" mark: `mark` shows it for two seconds; a new mark within that time
 * restarts the timer, so at most one timer is pending.
 */
export function useCopiedMark(): [copied: boolean, mark: () => void] {
  return useTimedFlag(COPIED_MARK_MS);
}
