// The host commands that end a selection: crop it, or put the overlay away.

import { invoke } from '../../bridge';
import { scaleFactor, toPhysical, type Rect } from './geometry';

/** Hides the overlay and brings the main window forward; there is nothing to do if it fails. */
export function hideOverlay(): void {
  invoke('hide_overlay').catch(() => undefined);
}

/**
 * Sends a logical-pixel selection to the host in the frame's physical pixels. Resolves
 * with whether the host took it; a refusal is logged here.
 */
export async function finishCapture(rect: Rect, hostScale: number | null): Promise<boolean> {
  const physical = toPhysical(rect, scaleFactor(hostScale, window.devicePixelRatio));
  try {
    await invoke('finish_capture', physical);
    return true;
  } catch (failure) {
    console.error('finish_capture failed', failure);
    return false;
  }
}
