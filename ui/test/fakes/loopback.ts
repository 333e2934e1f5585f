// Listening on and shutting down the local fake servers.
import type { Server as HttpServer, ServerResponse } from 'node:http';
import type { Server as HttpsServer } from 'node:https';
import type { AddressInfo } from 'node:net';

/** Listens on a free loopback port; returns the server's base address. */
export async function listenOnLoopback(server: HttpServer | HttpsServer, scheme: 'http' | 'https' = 'http'): Promise<string> {
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return `${scheme}://127.0.0.1:${port}`;
}

/** Drops replies that were held back on purpose and every open connection, then closes. */
export async function closeServer(server: HttpServer | null | undefined, held: Set<ServerResponse>): Promise<void> {
  for (const res of held) res.destroy();
  held.clear();
  if (!server) return;
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
}
