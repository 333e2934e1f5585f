// Capture analysis: what kind of content the capture shows, the action to suggest for it,
// and an address it shows for an empty link field.

import type { ActionKey } from '../actions';
import type { ContentType } from '../captureAnalysis';
import { isCancellation } from '../errors';
import type { SessionCore } from './core';
import type { SessionState } from './state';

const SUGGESTIONS: Readonly<Record<ContentType, ActionKey | null>> = {
  code: 'V',
  article: 'V',
  video: 'V',
  chat: 'Q',
  chart: 'M',
  link: null,
  other: null,
};

export interface CaptureAnalysis {
  /** Analyses the capture once; a later call for the same capture does nothing. */
  start(image: string): void;
  /** Stops a running analysis and drops its result. */
  cancel(): void;
}

export function createCaptureAnalysis(core: SessionCore): CaptureAnalysis {
  let canceller: AbortController | null = null;

  function cancel(): void {
    canceller?.abort();
    canceller = null;
  }

  function start(image: string): void {
    if (core.getState().analysisDone) return;
    const access = core.deps.access();
    if (access.mode === 'none') return;
    cancel();
    const own = new AbortController();
    canceller = own;
    core.set({ analysisDone: true, analysing: true });
    core.deps
      .detect(image, own.signal, core.target(access))
      .then((found) => {
        if (own.signal.aborted) return;
        const changes: Partial<SessionState> = {
          contentType: found.contentType,
          suggestedAction: SUGGESTIONS[found.contentType],
        };
        if (found.url !== null && core.getState().linkText.trim() === '') changes.linkText = found.url;
        core.set(changes);
      })
      .catch((e: unknown) => {
        if (!own.signal.aborted && !isCancellation(e)) console.error('[Tolva] startAnalysis failed:', e);
      })
      .finally(() => {
        if (own.signal.aborted) return;
        canceller = null;
        core.set({ analysing: false });
      });
  }

  return { start, cancel };
}
