// Supadata's transcript API (GET /v1/transcript?text=true&url=…, key in "x-api-key"),
// served over HTTPS with the test certificate. Replies are set per video address.

import { jsonReply, startRecordingServer, type RecordingServer, type Reply } from './recordingServer';

export interface SupadataFake extends RecordingServer {
  /** Reply for a video address (the decoded `url` query value). */
  readonly videos: Map<string, Reply>;
}

/** The body Supadata sends for `text=true`: the transcript as one string. */
export function supadataText(content: string): Reply {
  return jsonReply(200, { content, lang: 'en', availableLangs: ['en'] });
}

export async function startSupadataFake(apiKey: string): Promise<SupadataFake> {
  const videos = new Map<string, Reply>();
  const server = await startRecordingServer(
    (req) => {
      if (req.method !== 'GET' || req.url.pathname !== '/v1/transcript') {
        return jsonReply(404, { error: 'not-found', message: `No route ${req.method} ${req.target}` });
      }
      if (req.headers['x-api-key'] !== apiKey) {
        return jsonReply(401, { error: 'unauthorized', message: 'Invalid API key' });
      }
      const video = req.url.searchParams.get('url');
      if (req.url.searchParams.get('text') !== 'true' || !video) {
        return jsonReply(400, { error: 'invalid-request', message: 'text=true and url are required' });
      }
      return videos.get(video) ?? jsonReply(404, { error: 'transcript-unavailable' });
    },
    { tls: true },
  );
  return Object.assign(server, { videos });
}
