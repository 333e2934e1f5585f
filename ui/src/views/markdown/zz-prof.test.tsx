import { render } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { it } from 'vitest';
import { AnswerBlocks } from './AnswerBlocks';
import { splitBlocks } from './splitBlocks';

it('profile', () => {
  const answer = readFileSync('../bench/streaming/answer.md', 'utf8');
  const steps = 300;
  const view = render(<AnswerBlocks text="" streaming={false} />);
  const times: [number, number, number][] = [];
  for (let i = 1; i <= steps; i++) {
    const text = answer.slice(0, Math.round((i * answer.length) / steps));
    const t = performance.now();
    view.rerender(<AnswerBlocks text={text} streaming={false} />);
    times.push([performance.now() - t, i, splitBlocks(text).length]);
  }
  const total = times.reduce((a, b) => a + b[0], 0);
  const sorted = [...times].sort((a, b) => b[0] - a[0]);
  console.log('total', total.toFixed(0), 'top', sorted.slice(0, 12).map(([t, i, n]) => `${t.toFixed(1)}@${i}/${n}`).join(' '));
  const pieces = splitBlocks(answer);
  console.log('pieces', pieces.length, 'largest', Math.max(...pieces.map((p) => p.length)), 'last', pieces.at(-1)!.length);
}, 120000);
