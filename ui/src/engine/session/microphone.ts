// The composer's microphone button: the first tap opens the host microphone, the next one
// collects the recording, has it transcribed and appends the text to the composer.

import type { ServiceAccess } from '../../account/access';
import type { RecorderClient } from '../../voice/recorder';
import { isCancellation, type FailureOrigin } from '../errors';
import type { SessionState } from './state';

export const NO_GROQ_ACCESS_TEXT = 'Sign in or add your Groq key in Settings.';

/** The outside parts voice input uses; the controller passes the real ones. */
export interface MicrophoneDeps {
  recorder: RecorderClient;
  transcribe: (wav: string, signal: AbortSignal) => Promise<string>;
  groqAccess: () => ServiceAccess;
}

/** What the toggle reads and changes of the session controller. */
export interface MicrophoneSession {
  getState(): SessionState;
  set(changes: Partial<SessionState>): void;
  reportError(failure: unknown, origin?: FailureOrigin): void;
  transcriptionCanceller(): AbortController | null;
  setTranscriptionCanceller(canceller: AbortController | null): void;
}

/** Dictated text goes after what is typed, one space between; as received, untrimmed. */
export function appendDictation(composer: string, dictated: string): string {
  return composer === '' ? dictated : `${composer} ${dictated}`;
}

export function createMicrophoneToggle(session: MicrophoneSession, deps: MicrophoneDeps): () => Promise<void> {
  // Set while a stop is collecting the recording: a second tap on "Stop recording" then
  // would ask the host for a recording it no longer has.
  let stopping = false;

  /** The recorder's failures are the host's; only a transcription can reach the backend. */
  function report(failure: unknown, origin?: FailureOrigin): void {
    if (!isCancellation(failure)) session.reportError(failure, origin);
  }

  async function startRecording(): Promise<void> {
    session.set({ error: null });
    try {
      await deps.recorder.start();
    } catch (failure) {
      session.set({ recording: false });
      report(failure);
      return;
    }
    session.set({ recording: deps.recorder.isRecording });
  }

  async function stopAndTranscribe(): Promise<void> {
    // With an answer already under way the answer owns busy; this run leaves it alone.
    const ownsBusy = !session.getState().busy;
    // A new capture, a clear or a reopened session clears busy: the run is then abandoned.
    const abandoned = (): boolean => ownsBusy && !session.getState().busy;
    let canceller: AbortController | null = null;
    let transcription: FailureOrigin | undefined;
    let dictated = false;
    stopping = true;
    if (ownsBusy) session.set({ busy: true });
    try {
      let wav: string;
      try {
        wav = await deps.recorder.stop();
      } finally {
        stopping = false;
        session.set({ recording: false });
      }
      if (abandoned()) return;
      const access = deps.groqAccess().mode;
      if (access === 'none') {
        session.set({ error: NO_GROQ_ACCESS_TEXT });
        return;
      }
      transcription = { viaBackend: access === 'backend' };
      canceller = new AbortController();
      session.setTranscriptionCanceller(canceller);
      const text = await deps.transcribe(wav, canceller.signal);
      if (canceller.signal.aborted) return;
      if (text.trim() !== '') {
        session.set({ composerText: appendDictation(session.getState().composerText, text) });
        dictated = true;
      }
    } catch (failure) {
      if (canceller?.signal.aborted || abandoned()) return;
      report(failure, transcription);
    } finally {
      const replaced = canceller !== null && session.transcriptionCanceller() !== canceller;
      if (canceller !== null && !replaced) session.setTranscriptionCanceller(null);
      if (ownsBusy && !replaced && !abandoned()) session.set({ busy: false });
      // The composer puts the caret after the dictated text once its field is enabled.
      if (dictated) session.set({ composerFocusRequest: session.getState().composerFocusRequest + 1 });
    }
  }

  return async function toggleMicrophone(): Promise<void> {
    if (stopping) return;
    const recording = deps.recorder.isRecording;
    if (session.getState().busy && !recording) return;
    if (recording) await stopAndTranscribe();
    else await startRecording();
  };
}
