import { invoke } from '../../bridge';

/** Starts a capture (the host hides this window); a failure goes to `onError`. */
export function captureScreen(onError: (error: unknown) => void): void {
  invoke('show_overlay').catch(onError);
}
