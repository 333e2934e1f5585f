// One Anthropic client per turn, title or analysis, bound to the AI mode of that moment.

import type Anthropic from '@anthropic-ai/sdk';
import { resolveAnthropicAccess, type ServiceAccess } from '../account/access';
import { config } from '../bridge';
import { NO_AI_ACCESS_MESSAGE, parseJsonBody, quotaRefusalMessage } from './errors';
import { createTransportFetch, type FetchFunction } from './transportFetch';

export const TURN_TIMEOUT_MS = 120_000;
export const SHORT_TIMEOUT_MS = 30_000;

export interface ClientTarget {
  /** Defaults to the AI mode resolved now. */
  access?: ServiceAccess;
  /** Defaults to the configured Anthropic base. */
  anthropicBaseUrl?: string;
  /** How long an answer's stream may stay silent; defaults to STREAM_IDLE_MS. */
  streamIdleMs?: number;
}

const KNOWN_MODELS = new Set(['claude-sonnet-4-6', 'claude-opus-4-7']);

/**
 * The model id sent for the `defaultModel` setting. A stored value we do not know
 * (an old or hand-edited setting) is sent as the default "claude-sonnet-4-6", so a
 * request always names a model rather than failing for want of one.
 */
export function conversationModel(defaultModel: string): string {
  return KNOWN_MODELS.has(defaultModel) ? defaultModel : 'claude-sonnet-4-6';
}

/** The SDK is a chunk of its own, loaded by the first request (and only then). */
async function loadSdk(): Promise<typeof Anthropic> {
  return (await import('@anthropic-ai/sdk')).default;
}

/**
 * The backend's quota refusal carries a retry-after up to the reset, which can be hours
 * away; the SDK would sleep that long before its one retry. It is marked not to be retried,
 * so the refusal reaches the user at once. Every other reply passes as it came.
 */
function backendFetch(transport: FetchFunction): FetchFunction {
  return async (input, init) => {
    const response = await transport(input, init);
    return markQuotaRefusal(response);
  };
}

async function markQuotaRefusal(response: Response): Promise<Response> {
  if (response.status !== 429) return response;
  const text = await response.text();
  const headers = new Headers(response.headers);
  if (quotaRefusalMessage(response.status, parseJsonBody(text)) !== null) headers.set('x-should-retry', 'false');
  return new Response(text, { status: response.status, statusText: response.statusText, headers });
}

/** Fails without loading anything when there is no AI access. */
export async function makeAnthropicClient(timeoutMs: number, target: ClientTarget = {}): Promise<Anthropic> {
  const access = target.access ?? resolveAnthropicAccess();
  // The SDK's own version header differs from the one the backend proxy expects.
  const common = {
    'Content-Type': 'application/json',
    Accept: 'application/json',
    'anthropic-version': '2023-06-01',
    'anthropic-dangerous-direct-browser-access': 'true',
  };
  const transport = createTransportFetch(target.streamIdleMs);
  const shared = { timeout: timeoutMs, maxRetries: 1, dangerouslyAllowBrowser: true, fetch: transport };
  switch (access.mode) {
    case 'byok':
      return new (await loadSdk())({
        ...shared,
        baseURL: target.anthropicBaseUrl ?? config().anthropicBaseUrl,
        apiKey: access.apiKey,
        // The key travels only as X-Api-Key, never as a bearer token.
        defaultHeaders: { ...common, 'X-Api-Key': access.apiKey, Authorization: null },
      });
    case 'backend':
      return new (await loadSdk())({
        ...shared,
        fetch: backendFetch(transport),
        baseURL: access.baseURL,
        authToken: access.authToken,
        defaultHeaders: { ...common, 'X-Api-Key': null },
      });
    case 'none':
      throw new Error(NO_AI_ACCESS_MESSAGE);
  }
}
