import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { KeyRouterProvider } from '../shell/KeyRouterContext';
import { GuideDialog } from './GuideDialog';
import { MainKeyProbe } from './testKeys';

afterEach(cleanup);

function renderGuide() {
  const onClose = vi.fn();
  const seen: string[] = [];
  render(
    <KeyRouterProvider>
      <GuideDialog onClose={onClose} />
      <MainKeyProbe seen={seen} />
    </KeyRouterProvider>,
  );
  return { onClose, seen, dialog: screen.getByRole('dialog', { name: 'What Zenlark does' }) };
}

describe('guide dialog', () => {
  it('lists the six actions in catalogue order, numbered 1 to 6, with their descriptions', () => {
    const { dialog } = renderGuide();
    expect(within(dialog).getByText('Six ways to work through a screenshot')).toBeTruthy();
    const rows = within(dialog).getAllByRole('listitem');
    expect(rows.map((row) => row.querySelector('.guide-label')?.textContent)).toEqual([
      'Summarize',
      'TL;DR',
      'Translate',
      'Q&A',
      'Extract',
      'Research',
    ]);
    expect(rows.map((row) => row.querySelector('kbd')?.textContent)).toEqual(['1', '2', '3', '4', '5', '6']);
    expect(rows[4]?.textContent).toContain(
      'Pull out the data: numbers, dates, names, and facts — as a table, JSON, or a list.',
    );
  });

  it('takes Escape for itself but lets the action keys through', () => {
    const { onClose, seen } = renderGuide();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([]);

    fireEvent.keyDown(window, { key: '3' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(seen).toEqual(['3']);
  });

  it.each<[string, () => void]>([
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['the backdrop', () => fireEvent.click(screen.getByTestId('backdrop'))],
  ])('closes with %s', (_way, close) => {
    const { onClose } = renderGuide();
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
