// A web site for direct page loads, over HTTPS with the test certificate. Unknown paths
// get a 404 HTML error page with readable text.

import { startRecordingServer, type RecordingServer, type Reply } from './recordingServer';

export interface PageServerFake extends RecordingServer {
  /** Reply per path (with query). */
  readonly pages: Map<string, Reply>;
}

export const NOT_FOUND_TEXT = 'The page you asked for does not exist on this site.';

export function html(body: string, status = 200): Reply {
  return { status, headers: { 'content-type': 'text/html; charset=utf-8' }, body };
}

export async function startPageServer(): Promise<PageServerFake> {
  const pages = new Map<string, Reply>();
  const server = await startRecordingServer(
    (req) =>
      pages.get(req.target) ??
      html(
        `<!doctype html><html><head><title>Not Found</title></head><body><h1>404</h1><p>${NOT_FOUND_TEXT}</p></body></html>`,
        404,
      ),
    { tls: true },
  );
  return Object.assign(server, { pages });
}
