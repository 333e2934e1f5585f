import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AnswerMarkdown } from './AnswerMarkdown';

afterEach(cleanup);

describe('AnswerMarkdown', () => {
  it('shows the words at once and the formatted answer once the renderer has loaded', async () => {
    const text = 'Some **bold** words.\n\n| a | b |\n|---|---|\n| 1 | 2 |';
    const { container } = render(<AnswerMarkdown text={text} streaming={false} />);
    // Nothing of the answer is missing while the renderer's chunk loads.
    expect(container.querySelector('.answer-markdown')?.textContent).toContain('Some');

    expect((await screen.findByText('bold', {}, { timeout: 10_000 })).tagName).toBe('STRONG');
    expect(container.querySelectorAll('table td')).toHaveLength(2);
    expect(container.querySelector('.answer-plain')).toBeNull();
  });
});

describe('loadAnswerRenderer', () => {
  it('makes an answer formatted from its first render once the renderer is loaded', async () => {
    // A fresh copy of the module, whose renderer no answer has asked for yet.
    vi.resetModules();
    const fresh = await import('./AnswerMarkdown');
    await fresh.loadAnswerRenderer();
    const { container } = render(<fresh.AnswerMarkdown text="First **words**" streaming={true} />);
    expect(container.querySelector('.answer-plain')).toBeNull();
    expect(container.querySelector('strong')?.textContent).toBe('words');
  });
});
