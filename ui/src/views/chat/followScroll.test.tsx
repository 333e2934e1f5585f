import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { capture, renderChat } from './chatTestKit';
import { isNearBottom } from './followScroll';

afterEach(cleanup);

describe('near the bottom', () => {
  it.each([
    [{ scrollTop: 920, scrollHeight: 1000, clientHeight: 80 }, true],
    [{ scrollTop: 840, scrollHeight: 1000, clientHeight: 80 }, true],
    [{ scrollTop: 839, scrollHeight: 1000, clientHeight: 80 }, false],
    [{ scrollTop: 0, scrollHeight: 300, clientHeight: 400 }, true],
  ])('%o → %s', (metrics, near) => {
    expect(isNearBottom(metrics)).toBe(near);
  });
});

describe('following the conversation', () => {
  /** Gives the scroll area a fixed layout that jsdom lacks, and records its scrolls. */
  function fakeLayout(area: HTMLElement) {
    const layout = { scrollHeight: 2000, clientHeight: 500 };
    Object.defineProperty(area, 'scrollHeight', { get: () => layout.scrollHeight });
    Object.defineProperty(area, 'clientHeight', { get: () => layout.clientHeight });
    const scrollTo = vi.fn();
    area.scrollTo = scrollTo as unknown as HTMLElement['scrollTo'];
    const userScrollsTo = (top: number): void => {
      area.scrollTop = top;
      fireEvent.scroll(area);
    };
    return { layout, scrollTo, userScrollsTo };
  }

  it('follows a streaming answer at once, stops when the user scrolls up, resumes at the bottom, glides otherwise', async () => {
    const h = renderChat();
    capture(h);
    const area = screen.getByTestId('chat-scroll');
    const { layout, scrollTo, userScrollsTo } = fakeLayout(area);

    // The empty answer card appears at once: the answer is streaming from here on.
    fireEvent.click(screen.getByRole('button', { name: 'Summarize' }));
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 2000, behavior: 'instant' });
    scrollTo.mockClear();

    h.turns.stream('Some');
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 2000, behavior: 'instant' });

    userScrollsTo(1000);
    scrollTo.mockClear();
    h.turns.stream('Some more');
    h.turns.stream('Some more text');
    expect(scrollTo).not.toHaveBeenCalled();

    layout.scrollHeight = 2400;
    userScrollsTo(2400 - 500 - 60);
    h.turns.stream('Some more text, and more');
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 2400, behavior: 'instant' });

    await h.turns.finish('Some more text, and more. Done.');
    expect(scrollTo).toHaveBeenLastCalledWith({ top: 2400, behavior: 'smooth' });
  });
});
