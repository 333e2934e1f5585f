// Jina Reader (GET /<address>, "X-Return-Format: markdown"), over HTTPS with the test
// certificate. Replies are set per address as it appears after the first "/".

import { startRecordingServer, type RecordingServer, type Reply } from './recordingServer';

export interface JinaFake extends RecordingServer {
  /** Reply for an address, keyed by the request target without its leading "/". */
  readonly pages: Map<string, Reply>;
}

export function markdown(text: string): Reply {
  return { status: 200, headers: { 'content-type': 'text/plain; charset=utf-8' }, body: text };
}

export async function startJinaFake(): Promise<JinaFake> {
  const pages = new Map<string, Reply>();
  const server = await startRecordingServer(
    (req) => {
      if (req.method !== 'GET') return { status: 405, body: 'GET only' };
      if (req.headers['x-return-format'] !== 'markdown') {
        return { status: 400, body: 'fake Jina Reader expects X-Return-Format: markdown' };
      }
      // Like Jina Reader: a page it cannot load gives an error status.
      return pages.get(req.target.slice(1)) ?? { status: 422, body: '{"code":422,"message":"No content"}' };
    },
    { tls: true },
  );
  return Object.assign(server, { pages });
}
