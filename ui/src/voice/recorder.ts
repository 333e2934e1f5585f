// The page's side of the host microphone: at most one start outstanding, so quick repeated
// taps open the device once.

import { invoke } from '../bridge';

export interface RecorderClient {
  /** True from a successful start until stop returns or fails. */
  readonly isRecording: boolean;
  start(): Promise<void>;
  /** The recording as base64 WAV text. */
  stop(): Promise<string>;
}

export function createRecorderClient(): RecorderClient {
  let recording = false;
  let starting = false;
  return {
    get isRecording() {
      return recording;
    },
    async start() {
      if (starting) return;
      starting = true;
      try {
        await invoke('start_audio_capture');
        recording = true;
      } catch (e) {
        recording = false;
        throw e;
      } finally {
        starting = false;
      }
    },
    async stop() {
      try {
        return await invoke('stop_audio_capture');
      } finally {
        recording = false;
      }
    },
  };
}
