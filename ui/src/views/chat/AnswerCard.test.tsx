import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { AnswerCard } from './AnswerCard';

afterEach(cleanup);

function renderCard(props: { text: string; streaming: boolean; stopped?: boolean }) {
  render(<AnswerCard {...props} canRetry onRetry={() => undefined} onCopy={async () => true} />);
  const card = screen.getByTestId('answer-card');
  const names = within(card)
    .queryAllByRole('button')
    .map((b) => b.textContent);
  return { card, names, mark: within(card).queryByText('Stopped') };
}

describe('an answer cut short', () => {
  it.each([
    { name: 'stopped part-way', text: 'Half an answer', stopped: true, mark: true, buttons: ['Retry', 'Copy'] },
    { name: 'stopped before its first word', text: '', stopped: true, mark: true, buttons: ['Retry'] },
    { name: 'broken off before its first word', text: '', stopped: false, mark: false, buttons: ['Retry'] },
    { name: 'whole', text: 'A whole answer.', stopped: false, mark: false, buttons: ['Retry', 'Copy'] },
  ])('$name', ({ text, stopped, mark, buttons }) => {
    const shown = renderCard({ text, streaming: false, stopped });
    expect(shown.names).toEqual(buttons);
    expect(shown.mark !== null).toBe(mark);
    if (shown.mark !== null) {
      // The mark ends the card, after the answer's text, muted.
      expect(shown.card.lastElementChild).toBe(shown.mark);
      expect(shown.mark.classList.contains('t-hint')).toBe(true);
      expect(within(shown.card.querySelector('.answer-body') as HTMLElement).queryByText('Stopped')).toBeNull();
    }
  });
});
