// One conversation turn: a streamed answer with the page-fetching tool and web search,
// looping over tool rounds and collecting the sources the answer drew on.

import { APIUserAbortError } from '@anthropic-ai/sdk/core/error';
import type {
  ContentBlockParam,
  MessageCreateParamsStreaming,
  MessageParam,
  TextBlockParam,
  ToolResultBlockParam,
  ToolUnion,
} from '@anthropic-ai/sdk/resources/messages';
import { conversationModel, makeAnthropicClient, TURN_TIMEOUT_MS, type ClientTarget } from './anthropicClient';
import { asDamagedAnswer } from './errors';
import { TWITCH_STATS_PAGES } from './systemPrompts';

export const MAX_REQUESTS_PER_TURN = 7;
export const FETCH_BUDGET = 5;
export const FETCH_BUDGET_REACHED = `This answer already loaded ${FETCH_BUDGET} pages, the most it may.`;
export const TOOL_RESULT_MAX_CHARS = 18_000;
export const HISTORY_TAIL = 8;

export interface Source {
  url: string;
  title: string;
}

/** Reads a page for the model; `publicOnly` is always true for the model's own fetches. */
export type ReadLink = (url: string, signal: AbortSignal, options: { publicOnly: boolean }) => Promise<string>;

export interface ConversationTurnInput {
  /** The session's request history; the last message is the new user turn. Not changed. */
  messages: readonly MessageParam[];
  systemPrompt: string;
  /** The `defaultModel` setting. */
  model: string;
  signal: AbortSignal;
  webSearch: boolean;
  readLink: ReadLink;
  onDelta?: (piece: string, textSoFar: string) => void;
  onSearch?: (query: string) => void;
  onFetch?: (url: string, reason: string) => void;
  onSources?: (sources: Source[]) => void;
  /** Where requests go; defaults to the AI mode and configured base of this moment. */
  target?: ClientTarget;
}

export const FETCH_URL_TOOL: ToolUnion = {
  name: 'fetch_url',
  description:
    'Load the readable text of a web page by URL. Use it when the answer needs data that is NOT on the screenshot: statistics (e.g. ' +
    TWITCH_STATS_PAGES.join(' or ') +
    " for Twitch), articles, documentation, up-to-date facts and figures. Returns the page's main text. Don't send the user to a third-party site — fetch and analyze the data yourself. Be economical: load only the pages you really need (usually 1–2), don't pull extra sources if you can already answer.",
  input_schema: {
    type: 'object',
    properties: {
      url: { type: 'string', description: 'Full https:// URL of the page to load' },
      reason: {
        type: 'string',
        description:
          'Briefly, what exactly you\'re looking for (for the UI indicator), e.g. "channel stats for the month"',
      },
    },
    required: ['url'],
  },
};

export const WEB_SEARCH_TOOL: ToolUnion = {
  type: 'web_search_20250305',
  name: 'web_search',
  max_uses: 2,
};

/** Host without "www." plus the path unless it is "/"; unparsable addresses as they are. */
export function shortForm(address: string): string {
  let parsed: URL;
  try {
    parsed = new URL(address);
  } catch {
    return address;
  }
  const host = parsed.hostname.replace(/^www\./, '');
  return parsed.pathname === '/' ? host : host + parsed.pathname;
}

function hasToolResult(message: MessageParam): boolean {
  return (
    Array.isArray(message.content) && message.content.some((b) => b.type === 'tool_result')
  );
}

/** The first message plus the newest ones, never starting on an assistant turn or a tool result. */
export function windowMessages(messages: readonly MessageParam[]): MessageParam[] {
  if (messages.length <= HISTORY_TAIL) return [...messages];
  let start = messages.length - HISTORY_TAIL;
  while (start < messages.length) {
    const m = messages[start]!;
    if (m.role === 'assistant' || hasToolResult(m)) start += 1;
    else break;
  }
  if (start >= messages.length) return [...messages];
  return [messages[0]!, ...messages.slice(start)];
}

/** Marks the first message's context (the last image, or a text block before the instruction). */
function markContext(first: MessageParam): MessageParam {
  if (first.role !== 'user' || !Array.isArray(first.content)) return first;
  const blocks = first.content as ContentBlockParam[];
  let index = -1;
  blocks.forEach((block, i) => {
    if (block.type === 'image' || (block.type === 'text' && i !== blocks.length - 1)) index = i;
  });
  if (index < 0) return first;
  const marked = blocks.map((block, i) =>
    i === index ? ({ ...block, cache_control: { type: 'ephemeral' } } as ContentBlockParam) : block,
  );
  return { ...first, content: marked };
}

export function prepareMessages(messages: readonly MessageParam[]): MessageParam[] {
  const windowed = windowMessages(messages);
  if (windowed.length === 0) return windowed;
  return [markContext(windowed[0]!), ...windowed.slice(1)];
}

function inputField(input: unknown, key: string): string {
  if (typeof input !== 'object' || input === null) return '';
  const value = (input as Record<string, unknown>)[key];
  return typeof value === 'string' ? value.trim() : '';
}

function failureMessage(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export async function runConversationTurn(input: ConversationTurnInput): Promise<string> {
  const { signal, webSearch } = input;
  const client = await makeAnthropicClient(TURN_TIMEOUT_MS, input.target);
  const system: TextBlockParam[] = [
    { type: 'text', text: input.systemPrompt, cache_control: { type: 'ephemeral' } },
  ];
  const working = prepareMessages(input.messages);
  const sources = new Map<string, Source>();
  let answer = '';
  let fetches = 0;

  for (let round = 0; round < MAX_REQUESTS_PER_TURN; round += 1) {
    const budgetSpent = fetches >= FETCH_BUDGET;
    const tools: ToolUnion[] = [];
    if (!budgetSpent) tools.push(FETCH_URL_TOOL);
    if (webSearch) tools.push(WEB_SEARCH_TOOL);
    const body: MessageCreateParamsStreaming = {
      model: conversationModel(input.model),
      max_tokens: webSearch ? 2500 : 1500,
      system,
      messages: working,
      stream: true,
      ...(tools.length > 0 ? { tools } : {}),
    };
    // A cancellation during a page fetch ends the turn before the next request.
    if (signal.aborted) throw new APIUserAbortError();
    const stream = client.messages.stream(body, { signal });
    stream.on('text', (piece) => {
      answer += piece;
      input.onDelta?.(piece, answer);
    });
    if (webSearch) {
      const searchBlocks = new Set<number>();
      stream.on('streamEvent', (event, snapshot) => {
        if (
          event.type === 'content_block_start' &&
          event.content_block.type === 'server_tool_use' &&
          event.content_block.name === 'web_search'
        ) {
          searchBlocks.add(event.index);
          input.onSearch?.(inputField(event.content_block.input, 'query'));
        } else if (event.type === 'content_block_stop' && searchBlocks.delete(event.index)) {
          // The query streams in after the block opens; name it once it is complete.
          const block = snapshot.content[event.index];
          const query = block?.type === 'server_tool_use' ? inputField(block.input, 'query') : '';
          if (query !== '') input.onSearch?.(query);
        }
      });
    }
    const message = await stream.finalMessage().catch((failure: unknown) => {
      throw asDamagedAnswer(failure);
    });

    if (webSearch) {
      for (const block of message.content) {
        if (block.type !== 'text') continue;
        for (const citation of block.citations ?? []) {
          if (citation.type !== 'web_search_result_location' || !citation.url) continue;
          if (sources.has(citation.url)) continue;
          const title = (citation.title ?? '').trim();
          sources.set(citation.url, { url: citation.url, title: title || shortForm(citation.url) });
        }
      }
    }

    const calls = message.content.filter(
      (block) => block.type === 'tool_use' && block.name === 'fetch_url',
    );
    if (calls.length === 0 || budgetSpent) break;

    working.push({ role: 'assistant', content: message.content as ContentBlockParam[] });
    const results: ToolResultBlockParam[] = [];
    for (const call of calls) {
      if (call.type !== 'tool_use') continue;
      // A fetch under way is left to finish, but Stop holds back the rest of the round.
      if (signal.aborted) throw new APIUserAbortError();
      const url = inputField(call.input, 'url');
      let text: string;
      if (fetches >= FETCH_BUDGET) {
        // Every call needs its result; the ones past the budget get a failure.
        text = "[Couldn't load " + url + ': ' + FETCH_BUDGET_REACHED + ']';
      } else {
        fetches += 1;
        input.onFetch?.(url, inputField(call.input, 'reason'));
        try {
          // The model's addresses may come from a page or a screenshot: never the user's own network.
          text = await input.readLink(url, new AbortController().signal, { publicOnly: true });
          if (/^https?:\/\//i.test(url)) {
            sources.set(url, { url, title: shortForm(url) });
          }
        } catch (failure) {
          text = "[Couldn't load " + url + ': ' + failureMessage(failure) + ']';
        }
      }
      results.push({
        type: 'tool_result',
        tool_use_id: call.id,
        content: text.slice(0, TOOL_RESULT_MAX_CHARS),
      });
    }
    working.push({ role: 'user', content: results });
  }

  input.onSources?.([...sources.values()]);
  return answer;
}
