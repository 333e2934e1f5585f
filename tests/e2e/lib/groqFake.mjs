// Groq's speech-to-text API as a local fake, and readers for what it receives.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { replyJson } from './fakes.mjs';

/** The parts of a multipart/form-data body, bytes kept as they are. */
export function parseMultipart(contentType, raw) {
  const boundary = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType ?? '');
  if (!boundary) return null;
  const delimiter = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
  const parts = [];
  let at = raw.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length;
    if (raw.subarray(start, start + 2).toString() === '--') break;
    const next = raw.indexOf(delimiter, start);
    if (next < 0) return null;
    const section = raw.subarray(start + 2, next - 2);
    const split = section.indexOf('\r\n\r\n');
    const head = section.subarray(0, split).toString('utf8');
    parts.push({
      name: /\bname="([^"]*)"/.exec(head)?.[1],
      filename: /\bfilename="([^"]*)"/.exec(head)?.[1],
      type: /content-type:\s*([^\r\n]*)/i.exec(head)?.[1]?.trim(),
      body: Buffer.from(section.subarray(split + 4)),
    });
    at = next;
  }
  return parts;
}

/**
 * Groq's speech-to-text endpoint on 127.0.0.1 (path /openai/v1/audio/transcriptions, bearer
 * `key`), answering `text` and keeping each upload's raw bytes (the shared fakes read bodies
 * as text). Answers the page's CORS preflights.
 */
export async function startGroqFake({ text, key }) {
  const uploads = [];
  const server = createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    res.setHeader('access-control-allow-origin', req.headers.origin ?? '*');
    res.setHeader('vary', 'Origin');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'access-control-allow-methods': 'POST, OPTIONS',
        'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
      });
      res.end();
      return;
    }
    uploads.push({ method: req.method, path: req.url, headers: req.headers, raw: Buffer.concat(chunks) });
    if (req.method !== 'POST' || req.url !== '/openai/v1/audio/transcriptions') {
      replyJson(res, 404, { error: { message: `no route ${req.method} ${req.url}` } });
    } else if (req.headers.authorization !== `Bearer ${key}`) {
      replyJson(res, 401, { error: { message: 'Invalid API Key' } });
    } else {
      replyJson(res, 200, { text, x_groq: { id: 'req_e2e' } });
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    uploads,
    close() {
      server.closeAllConnections();
      return new Promise((r) => server.close(() => r()));
    },
  };
}

/** Header fields and sample statistics of a 16-bit PCM WAV file. */
export function readWav(bytes) {
  assert.ok(bytes.length >= 44, `upload of ${bytes.length} bytes is no WAV file`);
  const wav = {
    riff: bytes.toString('ascii', 0, 4),
    wave: bytes.toString('ascii', 8, 12),
    format: bytes.readUInt16LE(20),
    channels: bytes.readUInt16LE(22),
    rate: bytes.readUInt32LE(24),
    bits: bytes.readUInt16LE(34),
    dataTag: bytes.toString('ascii', 36, 40),
    dataBytes: bytes.readUInt32LE(40),
    peak: 0,
  };
  for (let at = 44; at + 1 < bytes.length; at += 2) wav.peak = Math.max(wav.peak, Math.abs(bytes.readInt16LE(at)));
  return wav;
}
