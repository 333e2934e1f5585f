import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { ContentType, Detection } from '../../engine/captureAnalysis';
import { IMAGE_HINT, LINK_HINT, composerPlaceholder, linkPlaceholder } from './chatTexts';
import { capture, IMAGE, LINK, renderChat, SHORTCUT, type ChatHarness } from './chatTestKit';

afterEach(cleanup);

const linkField = (): HTMLInputElement => screen.getByRole('textbox', { name: 'Link' });
const composerField = (): HTMLTextAreaElement | null => document.querySelector('#composer-input');
const actionButton = (name: string): HTMLButtonElement => screen.getByRole('button', { name });
const typeLink = (text: string): void => {
  fireEvent.change(linkField(), { target: { value: text } });
};

async function answered(h: ChatHarness, answer = 'The gist.'): Promise<void> {
  capture(h);
  fireEvent.click(actionButton('Summarize'));
  await h.turns.finish(answer);
}

describe('layout by state', () => {
  interface Shown {
    captureCard: boolean;
    actionBar: boolean;
    emptyState: boolean;
    hint: string | null;
    answers: number;
    composer: string | null;
  }
  const cases: [string, (h: ChatHarness) => Promise<void> | void, Shown][] = [
    [
      'empty',
      () => undefined,
      { captureCard: false, actionBar: false, emptyState: true, hint: null, answers: 0, composer: null },
    ],
    [
      'an image',
      (h) => capture(h),
      { captureCard: true, actionBar: true, emptyState: false, hint: IMAGE_HINT, answers: 0, composer: 'Ask about the screenshot... (Enter)' },
    ],
    [
      'a link only',
      () => typeLink(`  ${LINK} `),
      { captureCard: false, actionBar: true, emptyState: false, hint: LINK_HINT, answers: 0, composer: 'Ask about the link... (Enter)' },
    ],
    [
      'text in the link field that is no link',
      () => typeLink('example dot com'),
      { captureCard: false, actionBar: false, emptyState: true, hint: null, answers: 0, composer: null },
    ],
    [
      'turns',
      (h) => answered(h),
      { captureCard: true, actionBar: true, emptyState: false, hint: null, answers: 1, composer: 'Continue the conversation... (Enter)' },
    ],
  ];

  it.each(cases)('%s', async (_name, arrange, shown) => {
    const h = renderChat();
    await arrange(h);

    expect(linkField()).toBeTruthy();
    expect(screen.queryByTestId('capture-card') !== null).toBe(shown.captureCard);
    expect(screen.queryByRole('group', { name: 'Actions' }) !== null).toBe(shown.actionBar);
    expect(screen.queryByTestId('empty-state') !== null).toBe(shown.emptyState);
    expect(screen.queryByTestId('hint-line')?.textContent ?? null).toBe(shown.hint);
    expect(screen.queryAllByTestId('answer-card')).toHaveLength(shown.answers);
    expect(screen.queryByTestId('conversation') !== null).toBe(shown.actionBar);
    expect(composerField()?.placeholder ?? null).toBe(shown.composer);
  });

  it('shows the capture from its base64 text and clears it with "Clear"', () => {
    const h = renderChat();
    capture(h);
    const img = screen.getByRole('img', { name: 'captured' }) as HTMLImageElement;
    expect(img.getAttribute('src')).toBe(`data:image/jpeg;base64,${IMAGE}`);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(screen.queryByTestId('capture-card')).toBeNull();
    expect(screen.getByTestId('empty-state')).toBeTruthy();
  });

  it('shows an error only while content is present', async () => {
    const h = renderChat();
    act(() => h.controller.reportError('No target monitor found'));
    expect(screen.queryByRole('alert')).toBeNull();
    capture(h);
    act(() => h.controller.reportError('No target monitor found'));
    expect(screen.getByRole('alert').textContent).toBe('No target monitor found');
    expect(screen.queryByTestId('hint-line')).toBeNull();
  });
});

describe('empty state', () => {
  it('offers Capture with the shortcut, and "Paste a link" focuses the link field', () => {
    const h = renderChat();
    const empty = screen.getByTestId('empty-state');
    expect(within(empty).getByRole('heading', { name: 'Two ways to start' })).toBeTruthy();
    expect(within(empty).getByText(SHORTCUT).tagName).toBe('KBD');

    fireEvent.click(within(empty).getByRole('button', { name: 'Capture' }));
    expect(h.onCapture).toHaveBeenCalledTimes(1);

    fireEvent.click(within(empty).getByRole('button', { name: 'Paste a link' }));
    expect(document.activeElement).toBe(linkField());
  });
});

describe('link field', () => {
  it.each([
    [{ analysing: true, image: IMAGE }, 'Looking for a link in the screenshot…'],
    [{ analysing: false, image: IMAGE }, 'Link for context — paste one or click here to find it in the shot'],
    [{ analysing: false, image: null }, 'Paste a link to an article or video — Zenlark pulls in the text'],
  ])('placeholder for %o', (state, placeholder) => {
    expect(linkPlaceholder(state)).toBe(placeholder);
  });

  it('focus starts the analysis once; the icon is lit while it runs and while the field holds a link', async () => {
    let finish: (found: Detection) => void = () => undefined;
    const started: string[] = [];
    const h = renderChat({
      deps: {
        detect: (image) => {
          started.push(image);
          return new Promise((resolve) => (finish = resolve));
        },
      },
    });
    capture(h);
    const label = linkField().closest('label') as HTMLElement;
    expect(label.classList.contains('is-lit')).toBe(false);

    act(() => linkField().focus());
    expect(started).toEqual([IMAGE]);
    expect(linkField().placeholder).toBe('Looking for a link in the screenshot…');
    expect(label.classList.contains('is-lit')).toBe(true);

    await act(async () => finish({ url: LINK, contentType: 'article' }));
    expect(linkField().value).toBe(LINK);
    expect(label.classList.contains('is-lit')).toBe(true);

    typeLink('');
    act(() => linkField().blur());
    act(() => linkField().focus());
    expect(started).toHaveLength(1);
    expect(linkField().placeholder).toBe('Link for context — paste one or click here to find it in the shot');
    expect(label.classList.contains('is-lit')).toBe(false);
  });
});

describe('composer placeholder', () => {
  const turn = [{ role: 'user' as const, text: 'Hi' }];
  it.each([
    [{ recording: true, turns: turn, image: IMAGE }, 'Recording… tap the mic to stop'],
    [{ recording: false, turns: turn, image: null }, 'Continue the conversation... (Enter)'],
    [{ recording: false, turns: [], image: IMAGE }, 'Ask about the screenshot... (Enter)'],
    [{ recording: false, turns: [], image: null }, 'Ask about the link... (Enter)'],
  ])('%o → %s', (state, placeholder) => {
    expect(composerPlaceholder(state)).toBe(placeholder);
  });
});

describe('hint line', () => {
  it.each<[ContentType, string]>([
    ['video', 'Looks like a video. Summarize digests the subtitles — the link was filled in automatically (if found).'],
    ['chat', 'Looks like a conversation. Q&A helps you reply or make sense of the thread.'],
    ['link', 'Found a link — added it for context. Pick an action or ask a question.'],
    ['other', IMAGE_HINT],
  ])('after analysis finds %s', async (contentType, hint) => {
    const h = renderChat({ deps: { detect: async () => ({ url: null, contentType }) } });
    capture(h);
    await act(async () => linkField().focus());
    expect(screen.getByTestId('hint-line').textContent).toBe(hint);
  });

  it('disappears while a request runs', () => {
    const h = renderChat();
    capture(h);
    fireEvent.click(actionButton('Summarize'));
    expect(screen.queryByTestId('hint-line')).toBeNull();
  });
});

describe('action bar', () => {
  it('six buttons in catalogue order with their numbers; options carry a dot', () => {
    const h = renderChat();
    capture(h);
    const buttons = within(screen.getByRole('group', { name: 'Actions' })).getAllByRole('button');
    expect(buttons.map((b) => b.getAttribute('aria-label'))).toEqual([
      'Summarize',
      'TL;DR',
      'Translate',
      'Q&A',
      'Extract',
      'Research',
    ]);
    expect(buttons.map((b) => b.querySelector('.action-position')?.textContent)).toEqual(['1', '2', '3', '4', '5', '6']);
    expect(buttons.map((b) => b.querySelector('.action-options-dot') !== null)).toEqual([
      false,
      true,
      true,
      false,
      true,
      false,
    ]);
  });

  it.each([
    [
      'Translate',
      'other' as ContentType,
      'Translate (key 3 or T)\n\nTranslate text into the language you choose, preserving its style, tone, and formatting.',
    ],
    [
      'Q&A',
      'chat' as ContentType,
      'Q&A — recommended for this content (key 4 or Q)\n\nPrep for questions on the content: likely questions with short answers — for an interview, exam, or conversation.',
    ],
  ])('tooltip of %s after analysis found %s', async (name, contentType, tooltip) => {
    const h = renderChat({ deps: { detect: async () => ({ url: null, contentType }) } });
    capture(h);
    await act(async () => linkField().focus());
    expect(actionButton(name).title).toBe(tooltip);
  });

  it('the suggested ring goes once a question is open or the first turn exists', async () => {
    const h = renderChat({ deps: { detect: async () => ({ url: null, contentType: 'chart' }) } });
    capture(h);
    await act(async () => linkField().focus());
    const extract = (): HTMLButtonElement => actionButton('Extract');
    expect(extract().dataset.look).toBe('suggested');

    fireEvent.click(actionButton('TL;DR'));
    expect(actionButton('TL;DR').dataset.look).toBe('open');
    expect(extract().dataset.look).toBe('idle');
    expect(extract().title.startsWith('Extract (key 5 or M)')).toBe(true);

    fireEvent.click(actionButton('TL;DR'));
    expect(extract().dataset.look).toBe('suggested');
    fireEvent.click(actionButton('Summarize'));
    await h.turns.finish('Done.');
    expect(extract().dataset.look).toBe('idle');
  });

  it('a click on an action without options asks at once, showing its label as the turn', async () => {
    const h = renderChat();
    capture(h);
    fireEvent.click(actionButton('Q&A'));
    expect(h.turns.calls).toHaveLength(1);
    expect(screen.getByText('Q&A', { selector: '.user-bubble' })).toBeTruthy();
  });

  it('the number and letter keys start actions only outside text fields', () => {
    const h = renderChat();
    capture(h);
    fireEvent.keyDown(linkField(), { key: '1' });
    expect(h.turns.calls).toHaveLength(0);
    fireEvent.keyDown(document.body, { key: 'v' });
    expect(h.turns.calls).toHaveLength(1);
  });
});

describe('while busy', () => {
  it('disables the actions and the question field, and the send button is Stop; all back after the answer', async () => {
    const h = renderChat();
    capture(h);
    fireEvent.change(composerField() as HTMLTextAreaElement, { target: { value: 'Why?' } });
    fireEvent.click(actionButton('Summarize'));
    h.turns.stream('Part');

    const actions = within(screen.getByRole('group', { name: 'Actions' })).getAllByRole('button');
    expect(actions.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(composerField()?.disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Send' })).toBeNull();
    expect(actionButton('Stop').title).toBe('Stop (Esc)');
    expect(actionButton('Voice input').disabled).toBe(true);

    await h.turns.finish('Part two.');
    expect(actions.some((b) => (b as HTMLButtonElement).disabled)).toBe(false);
    expect(composerField()?.disabled).toBe(false);
    expect(actionButton('Send').disabled).toBe(false);
  });

  it('Escape cancels the running answer and keeps what arrived', async () => {
    const h = renderChat();
    capture(h);
    fireEvent.click(actionButton('Summarize'));
    h.turns.stream('Half an answer');
    await act(async () => {
      fireEvent.keyDown(document.body, { key: 'Escape' });
    });
    await waitFor(() => expect(composerField()?.disabled).toBe(false));
    expect(screen.getByTestId('answer-card').dataset.streaming).toBe('false');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
