// Video transcripts: Supadata with the user's key (through the host, outside the page's
// connect-src), or the service backend with the session (the page's own fetch).

import { config, httpFetch } from '../bridge';
import { resolveSupadataAccess } from '../account/access';
import { quotaRefusalMessage } from '../engine/errors';
import { attempt, type ReadBounds } from './bounds';

export const NEEDS_ACCOUNT =
  'Summarizing YouTube needs an account — sign in to Tolva, or add your own Supadata key in Settings.';
export const SUPADATA_UNREACHABLE = "Couldn't reach Supadata — check your connection.";
export const SUPADATA_NO_TRANSCRIPT =
  'This video has no captions to summarize (Supadata found no transcript).';
export const SUPADATA_BAD_KEY = 'Supadata API key is wrong or invalid — check it in Settings.';
export const SUPADATA_LIMIT =
  'Supadata limit reached (100 videos/mo on the free tier) — try again later.';
export const SUPADATA_EMPTY =
  'This video has no captions to summarize (Supadata returned an empty transcript).';
export const BACKEND_UNREACHABLE = "Couldn't reach the server — check your connection.";
export const BACKEND_SESSION_EXPIRED = 'Session expired — sign in again.';
export const BACKEND_FAILED = "Couldn't fetch the transcript — try again later.";
export const BACKEND_NO_CAPTIONS = 'This video has no captions to summarize.';

function parseObject(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

const isBlank = (text: string): boolean => text.trim() === '';

/** The transcript in a Supadata reply body: `content` (text or segments), `transcript`, else the body. */
export function supadataTranscript(body: string): string {
  const json = parseObject(body);
  if (json) {
    const { content, transcript } = json;
    if (typeof content === 'string' && !isBlank(content)) return content;
    if (Array.isArray(content)) {
      const joined = content
        .map((segment: unknown) => {
          const text = typeof segment === 'object' && segment !== null ? (segment as { text?: unknown }).text : undefined;
          return typeof text === 'string' ? text : '';
        })
        .join(' ')
        .trim();
      if (joined !== '') return joined;
    }
    if (typeof transcript === 'string' && !isBlank(transcript)) return transcript;
  }
  return body.trim();
}

/** The first `count` characters (code points, so no pair is split). */
function head(text: string, count: number): string {
  return Array.from(text).slice(0, count).join('');
}

async function readSupadata(address: string, apiKey: string, bounds: ReadBounds): Promise<string> {
  const url = `${config().supadataBaseUrl}/v1/transcript?text=true&url=${encodeURIComponent(address)}`;
  const sent = await attempt(bounds, (signal) =>
    httpFetch({ method: 'GET', url, headers: [['x-api-key', apiKey]], body: null }, signal),
  );
  if (!sent.ok) throw new Error(SUPADATA_UNREACHABLE);
  const { status, body } = sent.value;
  if (status === 206 || status === 404 || status === 422) throw new Error(SUPADATA_NO_TRANSCRIPT);
  if (status === 401 || status === 403) throw new Error(SUPADATA_BAD_KEY);
  if (status === 429) throw new Error(SUPADATA_LIMIT);
  if (status < 200 || status > 299) throw new Error(`Supadata ${status}: ${head(body, 160)}`);
  const transcript = supadataTranscript(body);
  if (transcript === '') throw new Error(SUPADATA_EMPTY);
  return transcript;
}

async function readBackend(
  address: string,
  baseURL: string,
  authToken: string,
  bounds: ReadBounds,
): Promise<string> {
  const url = `${baseURL}/v1/youtube-transcript?url=${encodeURIComponent(address)}`;
  const sent = await attempt(bounds, async (signal) => {
    const response = await fetch(url, { headers: { Authorization: `Bearer ${authToken}` }, signal });
    return { status: response.status, body: await response.text() };
  });
  if (!sent.ok) throw new Error(BACKEND_UNREACHABLE);
  const { status, body } = sent.value;
  const json = parseObject(body);
  if (status < 200 || status > 299) {
    const refusal = quotaRefusalMessage(status, json);
    if (refusal !== null) throw new Error(refusal);
    const error = json?.error;
    if (typeof error === 'string' && error !== '') throw new Error(error);
    throw new Error(status === 401 ? BACKEND_SESSION_EXPIRED : BACKEND_FAILED);
  }
  const text = typeof json?.text === 'string' ? json.text : '';
  if (isBlank(text)) throw new Error(BACKEND_NO_CAPTIONS);
  return text;
}

/** The video's transcript by the Supadata access mode in force now. */
export async function readTranscript(address: string, bounds: ReadBounds): Promise<string> {
  const access = resolveSupadataAccess();
  switch (access.mode) {
    case 'byok':
      return readSupadata(address, access.apiKey, bounds);
    case 'backend':
      return readBackend(address, access.baseURL, access.authToken, bounds);
    case 'none':
      throw new Error(NEEDS_ACCOUNT);
  }
}
