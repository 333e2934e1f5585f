import { act, cleanup, render } from '@testing-library/react';
import { memo } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AnswerBlocks } from './AnswerBlocks';
import { useFrameCoalesced } from './useFrameCoalesced';

// A frame clock driven by the test: callbacks wait until `runFrame`.
let waiting: Map<number, FrameRequestCallback>;
let requested: number;

beforeEach(() => {
  waiting = new Map();
  requested = 0;
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
    requested += 1;
    waiting.set(requested, callback);
    return requested;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => waiting.delete(id));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function runFrame(): void {
  const due = [...waiting.values()];
  waiting.clear();
  act(() => due.forEach((callback) => callback(performance.now())));
}

// Records every text the expensive child actually rendered.
function harness() {
  const rendered: string[] = [];
  const Child = memo(function Child({ text }: { text: string }) {
    rendered.push(text);
    return <p>{text}</p>;
  });
  function Follower({ text, active }: { text: string; active: boolean }) {
    return <Child text={useFrameCoalesced(text, active)} />;
  }
  return { rendered, Follower };
}

describe('useFrameCoalesced', () => {
  it('renders many changes within one frame once, with the latest value', () => {
    const { rendered, Follower } = harness();
    const view = render(<Follower text="" active />);

    for (let n = 1; n <= 50; n++) view.rerender(<Follower text={'x'.repeat(n)} active />);
    expect(rendered).toEqual(['']);
    expect(waiting.size).toBe(1);

    runFrame();
    expect(rendered).toEqual(['', 'x'.repeat(50)]);
  });

  it('keeps up with a steady stream: every frame shows what arrived before it', () => {
    const { rendered, Follower } = harness();
    const view = render(<Follower text="a" active />);
    view.rerender(<Follower text="ab" active />);
    view.rerender(<Follower text="abc" active />);
    runFrame();
    view.rerender(<Follower text="abcd" active />);
    runFrame();
    // A frame with nothing new renders nothing.
    runFrame();
    expect(rendered).toEqual(['a', 'abc', 'abcd']);
  });

  it('renders the final value at once when the stream ends, dropping the pending frame', () => {
    const { rendered, Follower } = harness();
    const view = render(<Follower text="a" active />);
    view.rerender(<Follower text="ab" active />);
    view.rerender(<Follower text="final" active={false} />);

    expect(rendered).toEqual(['a', 'final']);
    expect(waiting.size).toBe(0);
    view.rerender(<Follower text="edited" active={false} />);
    expect(rendered).toEqual(['a', 'final', 'edited']);
  });

  it('starts a new stream from the last value it showed', () => {
    const { rendered, Follower } = harness();
    const view = render(<Follower text="old" active={false} />);
    view.rerender(<Follower text="settled" active={false} />);
    view.rerender(<Follower text="settled" active />);
    view.rerender(<Follower text="settled more" active />);
    expect(rendered).toEqual(['old', 'settled']);
    runFrame();
    expect(rendered).toEqual(['old', 'settled', 'settled more']);
  });

  it('drops its pending frame when unmounted', () => {
    const { Follower } = harness();
    const view = render(<Follower text="a" active />);
    view.rerender(<Follower text="ab" active />);
    view.unmount();
    expect(waiting.size).toBe(0);
  });
});

describe('AnswerBlocks while streaming', () => {
  it('shows only whole frames of the stream, then the final text when it ends', () => {
    const view = render(<AnswerBlocks text="" streaming />);
    const seen = () => view.container.textContent;

    view.rerender(<AnswerBlocks text="**Hel" streaming />);
    view.rerender(<AnswerBlocks text="**Hello**" streaming />);
    expect(seen()).toBe('');
    runFrame();
    expect(view.container.querySelector('strong')?.textContent).toBe('Hello');

    view.rerender(<AnswerBlocks text="**Hello** wor" streaming />);
    view.rerender(<AnswerBlocks text="**Hello** world." streaming={false} />);
    expect(seen()).toBe('Hello world.');
  });
});
