// Transcripts written out in the service's own event-stream form, independent of the fake's
// builders, so a drift in either the builders or the SDK's assembly shows up here.

import { afterEach, beforeEach, expect, it } from 'vitest';
import { FakeAnthropic } from '../../test/fakes/anthropic';
import { runConversationTurn, type Source } from './conversationTurn';

let fake: FakeAnthropic;
beforeEach(async () => {
  fake = await new FakeAnthropic().start();
});
afterEach(async () => {
  await fake.close();
});

const sse = (lines: [string, string][]) => lines.map(([event, data]) => `event: ${event}\ndata: ${data}\n\n`).join('');
const START = (id: string) =>
  `{"type":"message_start","message":{"id":"${id}","type":"message","role":"assistant","model":"claude-sonnet-4-6","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":2679,"cache_creation_input_tokens":0,"cache_read_input_tokens":2048,"output_tokens":3}}}`;

const TOOL_USE_TRANSCRIPT = sse([
  ['message_start', START('msg_01A')],
  ['content_block_start', '{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}'],
  ['ping', '{"type": "ping"}'],
  ['content_block_delta', '{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Checking the "}}'],
  ['content_block_delta', '{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"stats page. "}}'],
  ['content_block_stop', '{"type":"content_block_stop","index":0}'],
  ['content_block_start', '{"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_01T1x1fJ34qAmk2tNTrN7Up6","name":"fetch_url","input":{}}}'],
  ['content_block_delta', '{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":""}}'],
  ['content_block_delta', '{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\\"url\\": \\"https://twitchtr"}}'],
  ['content_block_delta', '{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"acker.com/zen\\", \\"reas"}}'],
  ['content_block_delta', '{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"on\\": \\" followers \\"}"}}'],
  ['content_block_stop', '{"type":"content_block_stop","index":1}'],
  ['message_delta', '{"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":89}}'],
  ['message_stop', '{"type":"message_stop"}'],
]);

const SEARCH_TRANSCRIPT = sse([
  ['message_start', START('msg_01B')],
  ['content_block_start', '{"type":"content_block_start","index":0,"content_block":{"type":"server_tool_use","id":"srvtoolu_014hJH82Qum7Td6UV8gDXThB","name":"web_search","input":{}}}'],
  ['content_block_delta', '{"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\\"query\\": \\"zen follower count\\"}"}}'],
  ['content_block_stop', '{"type":"content_block_stop","index":0}'],
  ['content_block_start', '{"type":"content_block_start","index":1,"content_block":{"type":"web_search_tool_result","tool_use_id":"srvtoolu_014hJH82Qum7Td6UV8gDXThB","content":[{"type":"web_search_result","title":"Zen - Stats","url":"https://www.example-stats.com/zen","encrypted_content":"EqgfCioIARgBIiQ3YTAw","page_age":"April 30, 2025"}]}}'],
  ['content_block_stop', '{"type":"content_block_stop","index":1}'],
  ['content_block_start', '{"type":"content_block_start","index":2,"content_block":{"type":"text","text":"","citations":[]}}'],
  ['content_block_delta', '{"type":"content_block_delta","index":2,"delta":{"type":"citations_delta","citation":{"type":"web_search_result_location","cited_text":"Zen has 12,400 followers","url":"https://www.example-stats.com/zen","title":"Zen - Stats","encrypted_index":"Eo8BCioIAhgBIiQyYjQ0"}}}'],
  ['content_block_delta', '{"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"About 12,400 followers."}}'],
  ['content_block_delta', '{"type":"content_block_delta","index":2,"delta":{"type":"citations_delta","citation":{"type":"web_search_result_location","cited_text":"Zen has 12,400 followers","url":"https://www.example-stats.com/zen","title":"Zen - Stats","encrypted_index":"Eo8BCioIAhgBIiQyYjQ1"}}}'],
  ['content_block_stop', '{"type":"content_block_stop","index":2}'],
  ['message_delta', '{"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":510,"server_tool_use":{"web_search_requests":1}}}'],
  ['message_stop', '{"type":"message_stop"}'],
]);

it('assembles recorded text, tool-use and web-search streams into the answer and sources', async () => {
  fake.enqueue({ kind: 'raw-stream', text: TOOL_USE_TRANSCRIPT }, { kind: 'raw-stream', text: SEARCH_TRANSCRIPT });
  const fetched: [string, string][] = [];
  const searches: string[] = [];
  let sources: Source[] = [];
  const answer = await runConversationTurn({
    messages: [{ role: 'user', content: 'How many followers?' }],
    systemPrompt: 'S',
    model: 'claude-sonnet-4-6',
    signal: new AbortController().signal,
    webSearch: true,
    readLink: async () => 'Followers: 12,400',
    onFetch: (url, reason) => fetched.push([url, reason]),
    onSearch: (q) => searches.push(q),
    onSources: (s) => (sources = s),
    target: { access: { mode: 'byok', apiKey: 'k' }, anthropicBaseUrl: fake.baseUrl },
  });

  expect(answer).toBe('Checking the stats page. About 12,400 followers.');
  expect(fetched).toEqual([['https://twitchtracker.com/zen', 'followers']]);
  expect(searches).toEqual(['', 'zen follower count']);
  expect(sources).toEqual([
    { url: 'https://twitchtracker.com/zen', title: 'twitchtracker.com/zen' },
    { url: 'https://www.example-stats.com/zen', title: 'Zen - Stats' },
  ]);
  // The assembled tool call goes back unchanged, with the input parsed from its pieces.
  const second = fake.requests[1]!.body.messages as { role: string; content: unknown }[];
  expect(second[1]).toEqual({
    role: 'assistant',
    content: [
      { type: 'text', text: 'Checking the stats page. ' },
      {
        type: 'tool_use',
        id: 'toolu_01T1x1fJ34qAmk2tNTrN7Up6',
        name: 'fetch_url',
        input: { url: 'https://twitchtracker.com/zen', reason: ' followers ' },
      },
    ],
  });
  expect(second[2]).toEqual({
    role: 'user',
    content: [{ type: 'tool_result', tool_use_id: 'toolu_01T1x1fJ34qAmk2tNTrN7Up6', content: 'Followers: 12,400' }],
  });
});
