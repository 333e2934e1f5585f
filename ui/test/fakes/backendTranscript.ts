// The service backend's video transcript endpoint (GET /v1/youtube-transcript?url=…,
// "Authorization: Bearer <token>"). Plain HTTP: the page reaches it with its own fetch.

import { jsonReply, startRecordingServer, type RecordingServer, type Reply } from './recordingServer';

export interface BackendTranscriptFake extends RecordingServer {
  /** Reply for a video address (the decoded `url` query value). */
  readonly videos: Map<string, Reply>;
}

export async function startBackendTranscriptFake(token: string): Promise<BackendTranscriptFake> {
  const videos = new Map<string, Reply>();
  const server = await startRecordingServer(
    (req) => {
      if (req.method !== 'GET' || req.url.pathname !== '/v1/youtube-transcript') {
        return jsonReply(404, { error: `No route ${req.method} ${req.target}` });
      }
      // A token it no longer accepts: 401 without an error text.
      if (req.headers.authorization !== `Bearer ${token}`) return jsonReply(401, {});
      const video = req.url.searchParams.get('url');
      if (!video) return jsonReply(400, { error: 'The url parameter is missing.' });
      return videos.get(video) ?? jsonReply(404, { error: 'No transcript for this video.' });
    },
    { tls: false },
  );
  return Object.assign(server, { videos });
}
