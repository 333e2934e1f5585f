// The service backend's transcription endpoint (POST /v1/transcribe, "Authorization: Bearer
// <session token>"), with the same upload check as the Groq fake.

import { UploadFake } from './groq';

export const BACKEND_TRANSCRIBE_PATH = '/v1/transcribe';

/** A token it no longer accepts gets 401 without an error text. */
export function startBackendTranscribeFake(token: string): Promise<UploadFake> {
  return new UploadFake(
    BACKEND_TRANSCRIBE_PATH,
    `Bearer ${token}`,
    { status: 401, body: {} },
    { status: 500, body: { error: 'fake: no scripted reply' } },
  ).start();
}
