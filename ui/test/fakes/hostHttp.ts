// The host's HTTP facility (http_fetch / http_cancel) for a fake bridge, performed with
// Node: HTTPS only, refused before anything is sent, redirects followed (HTTPS only),
// trusting the test certificate; cancellation fails the request with "Request cancelled".
// Every server a test starts is on this computer, so a public-only request is refused
// before anything is sent, as the host refuses one that would connect to a local address.

import https from 'node:https';
import type { IncomingHttpHeaders } from 'node:http';
import type { FakeBridge } from '../../src/bridge.fake';
import { LOCAL_ADDRESS_REFUSED, type HeaderList, type HttpResponse } from '../../src/bridge';
import { TEST_CERT } from './tls';

const MAX_REDIRECTS = 10;

export interface HostHttpLog {
  /** The addresses refused for not being HTTPS, with the refusal text. */
  readonly refused: { url: string; error: string }[];
  /** The addresses of public-only requests, refused for being on this computer. */
  readonly refusedLocal: string[];
}

export function refusalText(url: string): string {
  return `Only HTTPS addresses can be requested: ${url}`;
}

function headerList(headers: IncomingHttpHeaders): HeaderList {
  const list: HeaderList = [];
  for (const [name, value] of Object.entries(headers)) {
    if (value === undefined) continue;
    for (const one of Array.isArray(value) ? value : [value]) list.push([name, one]);
  }
  return list;
}

function isHttps(url: string): boolean {
  return url.slice(0, 8).toLowerCase() === 'https://';
}

export function installHostHttp(bridge: FakeBridge): HostHttpLog {
  const log: HostHttpLog = { refused: [], refusedLocal: [] };
  const pending = new Map<number, () => void>();

  bridge.handle('http_fetch', ({ requestId, method, url, headers, body, publicOnly }) => {
    if (!isHttps(url)) {
      const error = refusalText(url);
      log.refused.push({ url, error });
      throw error;
    }
    if (publicOnly) {
      log.refusedLocal.push(url);
      throw LOCAL_ADDRESS_REFUSED;
    }
    const outgoing: Record<string, string[]> = {};
    for (const [name, value] of headers) (outgoing[name] ??= []).push(value);
    return new Promise<HttpResponse>((resolve, reject) => {
      let cancel = (): void => undefined;
      pending.set(requestId, () => {
        cancel();
        reject('Request cancelled');
      });
      const finish = (): void => void pending.delete(requestId);

      const send = (target: string, redirects: number): void => {
        let parsed: URL;
        try {
          parsed = new URL(target);
        } catch {
          finish();
          reject(`The address is not valid: ${target}`);
          return;
        }
        const req = https.request(parsed, { method, headers: outgoing, ca: TEST_CERT }, (res) => {
          const location = res.headers.location;
          const status = res.statusCode ?? 0;
          if (status >= 300 && status < 400 && location !== undefined) {
            res.resume();
            const next = new URL(location, parsed).toString();
            if (!isHttps(next)) {
              finish();
              reject(refusalText(next));
            } else if (redirects >= MAX_REDIRECTS) {
              finish();
              reject('Too many redirects.');
            } else {
              send(next, redirects + 1);
            }
            return;
          }
          const chunks: Buffer[] = [];
          res.on('data', (chunk: Buffer) => chunks.push(chunk));
          res.on('error', (e) => {
            finish();
            reject(`Couldn't complete the request: ${e.message}`);
          });
          res.on('end', () => {
            finish();
            resolve({
              status,
              statusText: res.statusMessage ?? '',
              url: parsed.toString(),
              headers: headerList(res.headers),
              body: Buffer.concat(chunks).toString('utf8'),
            });
          });
        });
        cancel = () => req.destroy();
        req.on('error', (e) => {
          finish();
          reject(`Couldn't complete the request: ${e.message}`);
        });
        req.end(body ?? undefined);
      };
      send(url, 0);
    });
  });

  bridge.handle('http_cancel', ({ requestId }) => {
    pending.get(requestId)?.();
    pending.delete(requestId);
    return null;
  });

  return log;
}
