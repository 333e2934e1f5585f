// One small request that classifies a fresh capture and reads a visible address from it.

import { makeAnthropicClient, SHORT_TIMEOUT_MS, type ClientTarget } from './anthropicClient';

export const CONTENT_TYPES = ['code', 'article', 'video', 'chat', 'chart', 'link', 'other'] as const;
export type ContentType = (typeof CONTENT_TYPES)[number];

export interface Detection {
  url: string | null;
  contentType: ContentType;
}

export const ANALYSIS_MODEL = 'claude-sonnet-4-6';

export const DETECTION_PROMPT = [
  'Classify this screenshot and extract any URL. Reply with EXACTLY two lines, nothing else:',
  'TYPE: <one of: code, article, video, chat, chart, link, other>',
  'URL: <the page URL>',
  '',
  'For URL: read the browser address bar / active tab / any visible link carefully and output the FULL https:// URL exactly as shown — don\'t shorten it. For a YouTube video, if the address bar shows the watch URL or the v= video id, output the full https://www.youtube.com/watch?v=<id> link. Only write NONE if there is genuinely no URL or address bar anywhere in the image.',
  '',
  'Type guide: code = source code / editor / terminal; article = long-form text / docs / news; video = a video player (e.g. YouTube); chat = a messenger / email / comment thread; chart = a graph / table / dashboard of numbers; link = the image is mostly just a URL with little other content; other = anything else.',
].join('\n');

function extractAddress(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '' || trimmed.toUpperCase() === 'NONE') return null;
  const match = /https?:\/\/[^\s)>"']*/i.exec(trimmed);
  return match ? match[0] : null;
}

export function parseDetection(replyText: string): Detection {
  const reply = replyText.trim();
  const typeMatch = /TYPE:\s*([A-Za-z]*)/i.exec(reply);
  const word = (typeMatch?.[1] ?? '').toLowerCase();
  const contentType = (CONTENT_TYPES as readonly string[]).includes(word)
    ? (word as ContentType)
    : 'other';
  const urlLine = /URL:\s*([^\r\n]*)/i.exec(reply);
  const url = (urlLine ? extractAddress(urlLine[1] ?? '') : null) ?? extractAddress(reply);
  return { url, contentType };
}

export async function detectContent(
  imageBase64: string,
  signal: AbortSignal,
  target?: ClientTarget,
): Promise<Detection> {
  const client = await makeAnthropicClient(SHORT_TIMEOUT_MS, target);
  const message = await client.messages.create(
    {
      model: ANALYSIS_MODEL,
      max_tokens: 120,
      messages: [
        {
          role: 'user',
          content: [
            { type: 'image', source: { type: 'base64', media_type: 'image/jpeg', data: imageBase64 } },
            { type: 'text', text: DETECTION_PROMPT },
          ],
        },
      ],
    },
    { signal },
  );
  const text = message.content
    .map((block) => (block.type === 'text' ? block.text : null))
    .filter((t): t is string => t !== null)
    .join('\n');
  return parseDetection(text);
}
