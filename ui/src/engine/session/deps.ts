// Everything outside the session controller, and the real parts it uses by default.

import {
  resolveAnthropicAccess,
  resolveGroqAccess,
  resolveSupadataAccess,
  type ServiceAccess,
} from '../../account/access';
import { readSettings, type SettingsRecord } from '../../account/settings';
import { clearSession } from '../../account/session';
import { openUrl } from '../../account/openUrl';
import { config, invoke } from '../../bridge';
import { saveConversation, newConversationId } from '../../history';
import type { ConversationInput } from '../../history';
import { readLink } from '../../sources/readLink';
import { createRecorderClient } from '../../voice/recorder';
import { transcribeAudio } from '../../voice/transcribe';
import type { ClientTarget } from '../anthropicClient';
import { detectContent, type Detection } from '../captureAnalysis';
import { runConversationTurn, type ConversationTurnInput } from '../conversationTurn';
import { generateTitle, type TitleInput } from '../titles';
import { nextFrame, type FrameScheduler } from './deltaCoalescer';
import type { MicrophoneDeps } from './microphone';

/** The shell's operations the controller calls. */
export interface SessionShell {
  refresh(): void;
  markCopied(): void;
}

/** Everything outside the controller; each defaults to the real one. */
export interface SessionDeps extends MicrophoneDeps {
  shell: SessionShell;
  access: () => ServiceAccess;
  /** How video transcripts are read; a transcript read through the backend can find the session expired. */
  supadataAccess: () => ServiceAccess;
  anthropicBaseUrl: () => string;
  settings: () => SettingsRecord;
  readLink: (url: string, signal: AbortSignal, options?: { publicOnly: boolean }) => Promise<string>;
  runTurn: (input: ConversationTurnInput) => Promise<string>;
  detect: (image: string, signal: AbortSignal, target: ClientTarget) => Promise<Detection>;
  title: (input: TitleInput) => Promise<string | null>;
  save: (conversation: ConversationInput) => Promise<void>;
  newId: () => string;
  /** Paces streamed text to the display's frames. */
  nextFrame: FrameScheduler;
  now: () => number;
  clearSession: () => Promise<void>;
  copyText: (text: string) => Promise<void>;
  openUrl: (url: string) => Promise<void>;
}

const NO_SHELL: SessionShell = { refresh: () => undefined, markCopied: () => undefined };

export function defaultDeps(shell: SessionShell = NO_SHELL): SessionDeps {
  return {
    shell,
    access: resolveAnthropicAccess,
    supadataAccess: resolveSupadataAccess,
    anthropicBaseUrl: () => config().anthropicBaseUrl,
    settings: readSettings,
    readLink: (url, signal, options) => readLink(url, { ...options, signal }),
    runTurn: runConversationTurn,
    detect: detectContent,
    title: generateTitle,
    save: saveConversation,
    newId: () => newConversationId(),
    nextFrame,
    now: Date.now,
    clearSession,
    copyText: async (text) => {
      await invoke('copy_to_clipboard', { text });
    },
    openUrl,
    recorder: createRecorderClient(),
    transcribe: (wav, signal) => transcribeAudio(wav, signal),
    groqAccess: resolveGroqAccess,
  };
}
