// A local stand-in for Groq's speech-to-text endpoint (POST /openai/v1/audio/transcriptions).
// It reads the multipart body byte for byte and refuses, with 400, any upload that is not
// exactly the two parts the app must send: `file` ("audio.wav", "audio/wav"), then `model`.

import { createServer, type IncomingHttpHeaders, type Server, type ServerResponse } from 'node:http';
import { closeServer, listenOnLoopback } from './loopback';

export const EXPECTED_MODEL = 'whisper-large-v3-turbo';

export interface FormPart {
  name: string | undefined;
  filename: string | undefined;
  contentType: string | undefined;
  body: Buffer;
}

export interface UploadRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  parts: FormPart[];
  /** Why the upload is not the expected one; undefined when it is. */
  problem: string | undefined;
}

export type UploadReply =
  | { status: number; body: unknown; headers?: Record<string, string> }
  /** Never answers: the client's time-out or cancel has to end the wait. */
  | 'hang';

export function parseMultipart(contentType: string | undefined, raw: Buffer): FormPart[] | string {
  const match = /^multipart\/form-data;.*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType ?? '');
  if (!match) return `not multipart/form-data: ${contentType ?? '(none)'}`;
  const delimiter = Buffer.from(`--${match[1] ?? match[2]}`);
  const parts: FormPart[] = [];
  let at = raw.indexOf(delimiter);
  if (at !== 0) return 'body does not start with the boundary';
  for (;;) {
    at += delimiter.length;
    if (raw.subarray(at, at + 2).toString() === '--') return parts;
    if (raw.subarray(at, at + 2).toString() !== '\r\n') return 'malformed boundary line';
    const next = raw.indexOf(delimiter, at);
    if (next < 0) return 'missing closing boundary';
    const section = raw.subarray(at + 2, next - 2); // without the CRLFs around it
    const split = section.indexOf('\r\n\r\n');
    if (split < 0) return 'part without a header block';
    const headerText = section.subarray(0, split).toString('utf8');
    const disposition = /content-disposition:([^\r\n]*)/i.exec(headerText)?.[1] ?? '';
    parts.push({
      name: /\bname="([^"]*)"/.exec(disposition)?.[1],
      filename: /\bfilename="([^"]*)"/.exec(disposition)?.[1],
      contentType: /content-type:\s*([^\r\n]*)/i.exec(headerText)?.[1]?.trim(),
      body: Buffer.from(section.subarray(split + 4)),
    });
    at = next;
  }
}

/** The upload rule both transcription services share. */
export function checkUpload(contentType: string | undefined, raw: Buffer): { parts: FormPart[]; problem?: string } {
  const parsed = parseMultipart(contentType, raw);
  if (typeof parsed === 'string') return { parts: [], problem: parsed };
  const [file, model] = parsed;
  if (parsed.length !== 2 || !file || !model) return { parts: parsed, problem: `expected 2 parts, got ${parsed.length}` };
  if (file.name !== 'file' || file.filename !== 'audio.wav' || file.contentType !== 'audio/wav') {
    return {
      parts: parsed,
      problem: `first part is ${file.name}/${file.filename}/${file.contentType}, not file/audio.wav/audio/wav`,
    };
  }
  if (model.name !== 'model' || model.filename !== undefined || model.body.toString('utf8') !== EXPECTED_MODEL) {
    return { parts: parsed, problem: `second part is ${model.name}="${model.body.toString('utf8')}"` };
  }
  return { parts: parsed };
}

/** A node:http server on 127.0.0.1 that checks uploads to one path and answers from a script. */
export class UploadFake {
  readonly requests: UploadRequest[] = [];
  private readonly replies: UploadReply[] = [];
  private readonly held = new Set<ServerResponse>();
  private server: Server | null = null;
  baseUrl = '';

  constructor(
    private readonly path: string,
    /** The Authorization header value this service accepts. */
    private readonly authorization: string,
    /** Answer for a refused credential. */
    private readonly unauthorized: UploadReply,
    private readonly fallback: UploadReply,
  ) {}

  async start(): Promise<this> {
    this.server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => {
        const { parts, problem } = checkUpload(req.headers['content-type'], Buffer.concat(chunks));
        this.requests.push({ method: req.method ?? '', path: req.url ?? '', headers: req.headers, parts, problem });
        if (req.method !== 'POST' || req.url !== this.path) {
          this.send(res, { status: 404, body: { error: { message: `No route ${req.method} ${req.url}` } } });
        } else if (req.headers.authorization !== this.authorization) {
          this.send(res, this.unauthorized);
        } else if (problem !== undefined) {
          this.send(res, { status: 400, body: { error: { message: `fake: ${problem}` } }, headers: { 'x-should-retry': 'false' } });
        } else {
          this.send(res, this.replies.shift() ?? this.fallback);
        }
      });
    });
    this.baseUrl = await listenOnLoopback(this.server);
    return this;
  }

  enqueue(...replies: UploadReply[]): void {
    this.replies.push(...replies);
  }

  async close(): Promise<void> {
    await closeServer(this.server, this.held);
  }

  private send(res: ServerResponse, reply: UploadReply): void {
    if (reply === 'hang') {
      this.held.add(res);
      return;
    }
    res.writeHead(reply.status, { 'content-type': 'application/json', ...reply.headers });
    res.end(JSON.stringify(reply.body));
  }
}

export const GROQ_TRANSCRIPTIONS_PATH = '/openai/v1/audio/transcriptions';

/** Groq with one accepted key. Unscripted requests answer 500 and must not be retried. */
export function startGroqFake(apiKey: string): Promise<UploadFake> {
  return new UploadFake(
    GROQ_TRANSCRIPTIONS_PATH,
    `Bearer ${apiKey}`,
    { status: 401, body: { error: { message: 'Invalid API Key', type: 'invalid_request_error' } } },
    { status: 500, body: { error: { message: 'fake: no scripted reply' } }, headers: { 'x-should-retry': 'false' } },
  ).start();
}
