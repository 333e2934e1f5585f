import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AnswerBlocks } from './AnswerBlocks';
import { DEPTH_LIMIT, HIGHLIGHT_LIMIT, MARKDOWN_LIMIT, nestsTooDeep, RENDER_BUDGET } from './limits';
import { createRunSplitter, plainRuns } from './PlainPiece';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// Frames run when the test says.
function heldFrames(): { run(): void; waiting(): number } {
  let queue = new Map<number, FrameRequestCallback>();
  let next = 0;
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
    next += 1;
    queue.set(next, callback);
    return next;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => queue.delete(id));
  return {
    run() {
      const due = queue;
      queue = new Map();
      act(() => due.forEach((callback) => callback(performance.now())));
    },
    waiting: () => queue.size,
  };
}

const indentedList = (depth: number, indent = '  ') =>
  Array.from({ length: depth }, (_, i) => `${indent.repeat(i)}- level ${i}`).join('\n');

describe('nestsTooDeep', () => {
  it.each<[name: string, markdown: string, deep: boolean]>([
    ['a list nested by indentation, 600 deep', indentedList(600), true],
    ['the same, 20 deep', indentedList(20), false],
    ['four-space indentation, 40 deep', indentedList(40, '    '), true],
    ['list markers on one line', `${'- '.repeat(600)}x`, true],
    ['ordered markers on one line', `${'1. '.repeat(DEPTH_LIMIT + 1)}x`, true],
    ['block quotes', `${'>'.repeat(DEPTH_LIMIT + 1)} x`, true],
    ['as deep as allowed', `${'> '.repeat(DEPTH_LIMIT)}x`, false],
    ['dashes that open no item', `${'-'.repeat(600)}\n${'1.5 '.repeat(100)}`, false],
    ['deep indentation inside fenced code', `\`\`\`py\n${' '.repeat(400)}return 1\n\`\`\`\nafter`, false],
    ['deep lines after the fence closes', `~~~\ncode\n~~~\n${'> '.repeat(100)}x`, true],
  ])('%s', (_name, markdown, deep) => {
    expect(nestsTooDeep(markdown)).toBe(deep);
  });
});

describe('plainRuns', () => {
  const text = Array.from({ length: 3000 }, (_, i) => (i % 7 === 0 ? `line ${i}\n` : `word${i} `)).join('') + 'x'.repeat(5000);

  it('cuts after line breaks, then blanks, then anywhere, and loses nothing', () => {
    const runs = plainRuns(text, 1000);
    expect(runs.join('')).toBe(text);
    expect(Math.max(...runs.map((run) => run.length))).toBeLessThanOrEqual(1000);
    expect(plainRuns('a b c d e f', 4)).toEqual(['a b ', 'c d ', 'e f']);
    expect(plainRuns('abcdefghij', 4)).toEqual(['abcd', 'efgh', 'ij']);
  });

  it('keeps the runs of a growing text but for the last', () => {
    const whole = plainRuns(text, 1000);
    for (let end = 0; end < text.length; end += 997) {
      const runs = plainRuns(text.slice(0, end), 1000);
      expect(runs.slice(0, -1)).toEqual(whole.slice(0, runs.length - 1));
    }
  });

  it('cuts a growing text, taken in bit by bit, as it cuts each prefix', () => {
    const cut = createRunSplitter(1000);
    for (let end = 0; end < text.length; end += 613) {
      expect(cut(text.slice(0, end))).toEqual(plainRuns(text.slice(0, end), 1000));
    }
    expect(cut(text)).toEqual(plainRuns(text, 1000));
    expect(cut('another text')).toEqual(['another text']);
  });
});

function show(markdown: string): HTMLElement {
  return render(<AnswerBlocks text={markdown} streaming={false} />).container;
}

describe('AnswerBlocks within its limits', () => {
  it.each<[name: string, markdown: string]>([
    ['a list nested 600 deep', indentedList(600)],
    ['a list nested 2,000 deep on one line', `${'- '.repeat(2000)}the bottom`],
    ['a piece longer than the parser takes', `**${'many words '.repeat(MARKDOWN_LIMIT / 10)}**`],
  ])('shows %s as its plain text', (_name, markdown) => {
    const root = show(markdown);
    expect(root.querySelectorAll('ul, li, strong')).toHaveLength(0);
    const runs = [...root.querySelectorAll('.answer-markdown > .md-plain')];
    expect(runs.map((run) => run.textContent).join('')).toBe(markdown);
  });

  it('parses the other pieces of the same answer', () => {
    const frames = heldFrames();
    const root = show(`# Title\n\nIntro.\n\n${indentedList(600)}\n\nA *short* end.`);
    expect(root.querySelector('h1')?.textContent).toBe('Title');
    while (frames.waiting() > 0) frames.run();
    expect(root.querySelector('em')?.textContent).toBe('short');
    const plain = [...root.querySelectorAll('.md-plain')].map((run) => run.textContent).join('');
    expect(plain).toBe(`Intro.\n\n${indentedList(600)}\n\n`);
  });

  it('leaves a code block over the highlighter limit uncoloured, with its label and text', () => {
    const line = 'const value = compute(1, "two"); // note\n';
    const long = line.repeat(Math.ceil(HIGHLIGHT_LIMIT / line.length) + 1);
    const root = show(`\`\`\`js\n${long}\`\`\`\n\n\`\`\`js\n${line}\`\`\``);
    const [big, small] = [...root.querySelectorAll('.md-code')];
    expect(big?.querySelector('.md-code-lang')?.textContent).toBe('JS');
    expect(big?.querySelectorAll('[class^="hljs-"]')).toHaveLength(0);
    expect(big?.querySelector('code')?.textContent).toBe(long);
    expect(small?.querySelectorAll('[class^="hljs-"]').length).toBeGreaterThan(0);
  });
});

describe('AnswerBlocks parsing a long answer that came at once', () => {
  const section = (i: number) => `## Part ${i}\n\nSome *words* for part ${i}, ${'and more '.repeat(60)}\n\n`;
  const answer = Array.from({ length: 200 }, (_, i) => section(i)).join('');

  it('parses about one budget a frame, showing the rest as plain text meanwhile', () => {
    expect(answer.length).toBeGreaterThan(6 * RENDER_BUDGET);
    const frames = heldFrames();
    const root = show(answer);
    const parsedShare = () => root.querySelectorAll('h2').length / 200;
    const first = parsedShare();
    expect(first).toBeGreaterThan(0);
    expect(first * answer.length).toBeLessThan(2 * RENDER_BUDGET);
    // Nothing is lost meanwhile: the words not yet parsed are there as text.
    expect(root.textContent).toContain('Some *words* for part 199');
    let count = 0;
    while (frames.waiting() > 0) {
      frames.run();
      count += 1;
    }
    expect(parsedShare()).toBe(1);
    expect(root.querySelectorAll('.md-plain')).toHaveLength(0);
    expect(count).toBeGreaterThanOrEqual(Math.floor(answer.length / RENDER_BUDGET) - 1);
  });
});
