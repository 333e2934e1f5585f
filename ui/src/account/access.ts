// Which way each outside service is reached, decided afresh at every use: the user's own
// key first, else the service backend with the session, else not at all.

import { getApiKey, type ApiKeyName } from './apiKeys';
import { backendBaseUrl } from './backend';
import { getSession, isSignedIn } from './session';

export type ServiceAccess =
  | { mode: 'byok'; apiKey: string }
  | { mode: 'backend'; authToken: string; baseURL: string }
  | { mode: 'none' };

function resolveAccess(keyName: ApiKeyName): ServiceAccess {
  const apiKey = getApiKey(keyName).trim();
  if (apiKey !== '') return { mode: 'byok', apiKey };
  const session = getSession();
  if (session && isSignedIn()) {
    return { mode: 'backend', authToken: session.token, baseURL: backendBaseUrl() };
  }
  return { mode: 'none' };
}

/** The AI mode: how answers, titles and capture analysis reach Anthropic. */
export function resolveAnthropicAccess(): ServiceAccess {
  return resolveAccess('anthropicApiKey');
}

/** How voice transcription reaches Groq. */
export function resolveGroqAccess(): ServiceAccess {
  return resolveAccess('groqApiKey');
}

/** How video transcripts reach Supadata. */
export function resolveSupadataAccess(): ServiceAccess {
  return resolveAccess('supadataApiKey');
}
