export { createRecorderClient, type RecorderClient } from './recorder';
export {
  transcribeAudio,
  NO_GROQ_ACCESS_MESSAGE,
  SESSION_EXPIRED_MESSAGE,
  TRANSCRIPTION_TIMEOUT_MS,
  type TranscribeOptions,
} from './transcribe';
