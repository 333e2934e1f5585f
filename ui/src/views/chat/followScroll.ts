// The conversation area follows new content only while the user sits near its bottom, so
// scrolling up to reread an answer is never fought.

import { useEffect, useRef, type RefObject } from 'react';

export const NEAR_BOTTOM_PX = 80;

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export function isNearBottom({ scrollTop, scrollHeight, clientHeight }: ScrollMetrics): boolean {
  return scrollHeight - scrollTop - clientHeight <= NEAR_BOTTOM_PX;
}

/** Streaming text jumps at once; anything else glides. */
export function followBehavior(streaming: boolean): ScrollBehavior {
  return streaming ? 'instant' : 'smooth';
}

/** What counts as new content in the conversation. */
export interface FollowSignals {
  turnCount: number;
  busy: boolean;
  error: string | null;
  streaming: boolean;
  lastTextLength: number;
}

export interface FollowScroll {
  areaRef: RefObject<HTMLDivElement | null>;
  onScroll(): void;
}

/** Scrolls the area to its end whenever a signal changes, if the user was near the bottom. */
export function useFollowScroll({ turnCount, busy, error, streaming, lastTextLength }: FollowSignals): FollowScroll {
  const areaRef = useRef<HTMLDivElement | null>(null);
  const nearBottom = useRef(true);

  const onScroll = (): void => {
    if (areaRef.current) nearBottom.current = isNearBottom(areaRef.current);
  };

  useEffect(() => {
    const area = areaRef.current;
    if (!area || !nearBottom.current) return;
    const top = area.scrollHeight;
    if (typeof area.scrollTo === 'function') area.scrollTo({ top, behavior: followBehavior(streaming) });
    else area.scrollTop = top;
  }, [turnCount, busy, error, streaming, lastTextLength]);

  return { areaRef, onScroll };
}
