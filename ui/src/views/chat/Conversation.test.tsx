import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { capture, LINK, renderChat, type ChatHarness } from './chatTestKit';
import { ANSWER_COPIED_MS } from './AnswerCard';
import { Conversation } from './Conversation';
import { TransportFailure } from '../../engine/errors';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const card = (index = 0): HTMLElement => screen.getAllByTestId('answer-card')[index] as HTMLElement;
const button = (name: string, scope: HTMLElement = document.body): HTMLElement | null =>
  within(scope).queryByRole('button', { name });

function ask(h: ChatHarness, action = 'Summarize'): void {
  fireEvent.click(screen.getByRole('button', { name: action }));
}

function typeAndSend(text: string): void {
  const field = document.getElementById('composer-input') as HTMLTextAreaElement;
  fireEvent.change(field, { target: { value: text } });
  fireEvent.keyDown(field, { key: 'Enter' });
}

describe('answer card', () => {
  it('streams with "typing…" and a caret, without a Stop, Retry or Copy of its own; then offers Copy', async () => {
    const h = renderChat();
    capture(h);
    ask(h);
    h.turns.stream('First words');

    const answer = card();
    expect(within(answer).getByText('Zenlark')).toBeTruthy();
    expect(within(answer).getByText('typing…')).toBeTruthy();
    expect(within(answer).queryByTestId('stream-caret')).not.toBeNull();
    expect(button('Stop', answer)).toBeNull();
    expect(button('Retry', answer)).toBeNull();
    expect(button('Copy', answer)).toBeNull();

    await h.turns.finish('First words, then more.');
    expect(within(card()).queryByText('typing…')).toBeNull();
    expect(within(card()).queryByTestId('stream-caret')).toBeNull();
    expect(button('Copy', card())?.title).toBe('Copy answer');
    // Two turns: the answer can be regenerated.
    expect(button('Retry', card())?.title).toBe('Regenerate');
  });

  it('an answer cut by Stop keeps its text and ends with a muted "Stopped"', async () => {
    const h = renderChat();
    capture(h);
    ask(h);
    h.turns.stream('First words');
    expect(within(card()).queryByText('Stopped')).toBeNull();

    fireEvent.click(screen.getByTitle('Stop (Esc)'));
    await act(async () => {});
    expect(within(card()).getByText('First words')).toBeTruthy();
    expect(within(card()).getByText('Stopped')).toBeTruthy();
    expect(within(card()).queryByText('typing…')).toBeNull();
  });

  it('Retry sits only on the last answer and asks the same question again', async () => {
    const h = renderChat();
    capture(h);
    ask(h);
    await h.turns.finish('One.');
    typeAndSend('And then?');
    await h.turns.finish('Two.');

    expect(button('Retry', card(0))).toBeNull();
    fireEvent.click(button('Retry', card(1)) as HTMLElement);
    expect(h.turns.calls).toHaveLength(3);
    expect(h.turns.calls[2]?.messages.at(-1)).toEqual({ role: 'user', content: 'And then?' });
    expect(Array.from(document.querySelectorAll('.user-bubble')).map((b) => b.textContent)).toEqual([
      'Summarize',
      'And then?',
    ]);
  });

  it('Copy copies the answer and reads "Copied" for 1,800 ms', async () => {
    const h = renderChat();
    capture(h);
    ask(h);
    await h.turns.finish('Copy me.');
    vi.useFakeTimers();

    await act(async () => {
      fireEvent.click(button('Copy', card()) as HTMLElement);
    });
    expect(h.bridge.callsTo('copy_to_clipboard').at(-1)).toEqual({ text: 'Copy me.' });
    expect(button('Copied', card())).not.toBeNull();
    act(() => vi.advanceTimersByTime(ANSWER_COPIED_MS - 1));
    expect(button('Copied', card())).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(button('Copied', card())).toBeNull();
    expect(button('Copy', card())).not.toBeNull();
  });

  it('a failed copy leaves Copy as it was and says why in the log', async () => {
    const h = renderChat();
    capture(h);
    ask(h);
    await h.turns.finish('Copy me.');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    h.bridge.handle('copy_to_clipboard', () => {
      throw 'Clipboard unavailable';
    });

    await act(async () => {
      fireEvent.click(button('Copy', card()) as HTMLElement);
    });
    expect(h.bridge.callsTo('copy_to_clipboard').at(-1)).toEqual({ text: 'Copy me.' });
    expect(button('Copied', card())).toBeNull();
    expect(button('Copy', card())).not.toBeNull();
    expect(logged).toHaveBeenCalledWith('[Tolva] copyAnswer failed:', 'Clipboard unavailable');
    logged.mockRestore();
  });

  it.each([
    { name: 'a failure part-way', end: (h: ChatHarness) => h.turns.fail(new Error('Overloaded')) },
    { name: 'an empty answer', end: (h: ChatHarness) => h.turns.finish(' ') },
  ])('Retry after $name on the first turn asks the same again', async ({ end }) => {
    const h = renderChat();
    capture(h);
    ask(h);
    h.turns.stream('Half');
    await end(h);
    await act(async () => {
      fireEvent.click(button('Retry', card()) as HTMLElement);
    });
    expect(h.turns.calls).toHaveLength(2);
    expect(h.turns.calls[1]!.messages).toEqual(h.turns.calls[0]!.messages);
    expect(h.turns.calls[1]!.systemPrompt).toBe(h.turns.calls[0]!.systemPrompt);
    expect(Array.from(document.querySelectorAll('.user-bubble')).map((b) => b.textContent)).toEqual(['Summarize']);
  });

  it('offers no Retry that could send nothing', async () => {
    const h = renderChat();
    fireEvent.change(screen.getByRole('textbox', { name: 'Link' }), { target: { value: LINK } });
    ask(h);
    await h.links.deliver('Article text.');
    await h.turns.finish('');
    expect(button('Retry', card())).not.toBeNull();
    // The first request rests on the link; with the link gone there is nothing to send.
    fireEvent.change(screen.getByRole('textbox', { name: 'Link' }), { target: { value: 'gone' } });
    expect(button('Retry', card())).toBeNull();
  });

  it('shows a user turn as one flow and an empty answer as its message', async () => {
    const h = renderChat();
    capture(h);
    typeAndSend('first line');
    await h.turns.finish('   ');
    expect(within(card()).getByText('Empty response — try again.')).toBeTruthy();

    const field = document.getElementById('composer-input') as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: 'two\nlines' } });
    fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
    expect(h.turns.calls).toHaveLength(1);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(document.querySelectorAll('.user-bubble')[1]?.textContent).toBe('two lines');
  });

  it('hands clicks on links to the controller, which opens web addresses in the browser', async () => {
    const h = renderChat();
    capture(h);
    ask(h);
    await h.turns.finish('See [the docs](https://example.com/docs).');
    const link = await screen.findByRole('link', { name: 'the docs' });
    const notPrevented = fireEvent.click(link);
    expect(notPrevented).toBe(false);
    expect(h.openUrl).toHaveBeenCalledWith('https://example.com/docs');
  });
});

describe('status row', () => {
  it('reads the link with "loading content from the link…" and a Stop that cancels', async () => {
    const h = renderChat();
    fireEvent.change(screen.getByRole('textbox', { name: 'Link' }), { target: { value: LINK } });
    ask(h);
    const row = screen.getByTestId('status-row');
    expect(within(row).getByText('loading content from the link…')).toBeTruthy();
    const stop = button('Stop', row) as HTMLElement;
    expect(stop.title).toBe('Cancel request');

    await act(async () => {
      fireEvent.click(stop);
    });
    expect(screen.queryByTestId('status-row')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(h.turns.calls).toHaveLength(0);
  });

  it('gives way to the answer card once the link is read', async () => {
    const h = renderChat();
    fireEvent.change(screen.getByRole('textbox', { name: 'Link' }), { target: { value: LINK } });
    ask(h);
    await h.links.deliver('Article text.');
    expect(screen.queryByTestId('status-row')).toBeNull();
    expect(within(card()).getByText('typing…')).toBeTruthy();
  });

  it.each([
    ['fetching-content' as const, 'loading content from the link…'],
    [null, 'working…'],
  ])('status %s reads "%s"', (status, text) => {
    render(
      <Conversation
        turns={[{ role: 'user', text: 'Hi' }]}
        busy
        status={status}
        error={null}
        canRetry={false}
        onRetry={() => undefined}
        onCopy={async () => false}
        onStop={() => undefined}
        onClick={() => undefined}
      />,
    );
    expect(within(screen.getByTestId('status-row')).getByText(text)).toBeTruthy();
  });
});

describe('tool indicator and errors', () => {
  it.each([
    ['a search with a query', (h: ChatHarness) => h.turns.search('rust 2024'), 'Searching the web · «rust 2024»'],
    ['a search without one', (h: ChatHarness) => h.turns.search(''), 'Searching the web…'],
    ['a page read with its reason', (h: ChatHarness) => h.turns.fetch('https://a.example/x', 'pricing'), 'Reading source · «pricing»'],
    ['a page read with neither', (h: ChatHarness) => h.turns.fetch('', ''), 'Reading source…'],
  ])('%s', (_name, act_, text) => {
    const h = renderChat();
    capture(h);
    ask(h, 'Research');
    act_(h);
    expect(screen.getByTestId('tool-indicator').textContent).toBe(text);
  });

  it('a failed turn keeps the partial text and shows the message', async () => {
    const h = renderChat();
    capture(h);
    ask(h);
    h.turns.stream('Partial');
    await h.turns.fail(new TransportFailure({ cause: new TypeError('terminated') }));
    expect(screen.getByRole('alert').textContent).toBe('No connection, or the service is unavailable.');
    expect(card().dataset.streaming).toBe('false');
    expect(screen.queryByTestId('tool-indicator')).toBeNull();
  });
});

describe('the unsaved-history notice', () => {
  it('shows under a conversation history could not keep, and its retry saves it again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let full = true;
    const save = vi.fn(async () => {
      if (full) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    const h = renderChat({ deps: { save } });
    capture(h);
    ask(h);
    await act(async () => h.turns.finish('The answer.'));
    const notice = await screen.findByRole('status');
    expect(notice.textContent).toContain("Couldn't save this conversation to history — the disk may be full.");

    full = false;
    await act(async () => fireEvent.click(within(notice).getByRole('button', { name: 'Try again' })));
    await vi.waitFor(() => expect(screen.queryByText(/Couldn't save this conversation/)).toBeNull());
    expect(save).toHaveBeenCalledTimes(2);
    expect(save.mock.calls[1]).toEqual([expect.objectContaining({ thread: expect.arrayContaining([{ role: 'assistant', text: 'The answer.' }]) })]);
  });
});
