import { describe, expect, it, vi } from 'vitest';
import { createDeltaCoalescer, type FrameScheduler } from './deltaCoalescer';

// A frame clock the test advances by hand.
function manualFrames(): { schedule: FrameScheduler; tick(): void; pending(): number } {
  let queue: (() => void)[] = [];
  return {
    schedule: (callback) => {
      queue.push(callback);
      return () => {
        queue = queue.filter((c) => c !== callback);
      };
    },
    tick: () => {
      const due = queue;
      queue = [];
      due.forEach((c) => c());
    },
    pending: () => queue.length,
  };
}

describe('createDeltaCoalescer', () => {
  it('shows the first piece at once and then the newest text once per frame', () => {
    const frames = manualFrames();
    const shown: string[] = [];
    const stream = createDeltaCoalescer(frames.schedule, (t) => shown.push(t));
    stream.push('A');
    expect(shown).toEqual(['A']);
    stream.push('AB');
    stream.push('ABC');
    stream.push('ABCD');
    expect(shown).toEqual(['A']);
    expect(frames.pending()).toBe(1);
    frames.tick();
    expect(shown).toEqual(['A', 'ABCD']);
    frames.tick();
    expect(shown).toEqual(['A', 'ABCD']);
  });

  it('applies a waiting text on flush and forgets it on drop', () => {
    const frames = manualFrames();
    const shown: string[] = [];
    const stream = createDeltaCoalescer(frames.schedule, (t) => shown.push(t));
    stream.push('A');
    stream.push('AB');
    stream.flush();
    expect(shown).toEqual(['A', 'AB']);
    expect(frames.pending()).toBe(0);
    stream.push('ABC');
    stream.drop();
    frames.tick();
    expect(shown).toEqual(['A', 'AB']);
  });
});

describe('createDeltaCoalescer with a scheduler that runs at once', () => {
  it('passes every text through and keeps scheduling', () => {
    const shown: string[] = [];
    const stream = createDeltaCoalescer((run) => {
      run();
      return () => undefined;
    }, (t) => shown.push(t));
    ['A', 'AB', 'ABC'].forEach((t) => stream.push(t));
    expect(shown).toEqual(['A', 'AB', 'ABC']);
  });
});

describe('pacedFrames', () => {
  it('waits the pause, then the next animation frame; cancelling stops both', async () => {
    const { pacedFrames } = await import('./deltaCoalescer');
    vi.useFakeTimers();
    try {
      const ran: number[] = [];
      const schedule = pacedFrames(30);
      schedule(() => ran.push(1));
      const cancel = schedule(() => ran.push(2));
      cancel();
      vi.advanceTimersByTime(29);
      expect(ran).toEqual([]);
      vi.advanceTimersByTime(40);
      expect(ran).toEqual([1]);
    } finally {
      vi.useRealTimers();
    }
  });
});
