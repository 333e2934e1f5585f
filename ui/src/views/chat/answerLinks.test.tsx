import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { capture, IMAGE, renderChat } from './chatTestKit';

afterEach(cleanup);

it('links in an answer open through the opener or are text, and the session stays put', async () => {
  window.location.hash = '';
  const h = renderChat();
  capture(h);
  fireEvent.click(screen.getByRole('button', { name: 'Summarize' }));
  await h.turns.finish(
    'Read [the docs](https://example.com/docs), write to [us](mailto:team@example.com), ' +
      '[Continue](#/overlay), [elsewhere](//host.example/x) or [local](notes.html).',
  );
  const answer = screen.getByTestId('answer-card');

  for (const words of ['Continue', 'elsewhere', 'local']) {
    const text = within(answer).getByText(words);
    expect(text.closest('a')).toBeNull();
    expect(fireEvent.click(text)).toBe(true);
  }
  for (const name of ['the docs', 'us']) {
    expect(fireEvent.click(within(answer).getByRole('link', { name }))).toBe(false);
  }

  expect(h.openUrl.mock.calls).toEqual([['https://example.com/docs'], ['mailto:team@example.com']]);
  expect(window.location.hash).toBe('');
  expect(screen.getByRole('img', { name: 'captured' }).getAttribute('src')).toBe(`data:image/jpeg;base64,${IMAGE}`);
});
