import { useEffect } from 'react';
import { listen, type EventName } from '../../bridge';
import { useLatest } from './useLatest';

/**
 * Calls `handler` for each `event` the host sends, for as long as the component lives.
 * The payload is typed as documented but not checked: handlers check what they rely on.
 */
export function useHostEvent(event: EventName, handler: (payload: unknown) => void): void {
  const latest = useLatest(handler);
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen(event, (payload) => latest.current(payload)).then(
      (off) => {
        if (gone) off();
        else unlisten = off;
      },
      (e: unknown) => console.error(`[Tolva] listen ${event} failed:`, e),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [event, latest]);
}
