import { memo, useState } from 'react';
import { goesOn } from './continues';

/** Characters of one run of plain text: a growing piece redraws only its last run. */
export const PLAIN_RUN = 8 * 1024;

/**
 * `text` cut into runs of at most `size` characters, after a line break where the run
 * has one, else after a blank, else anywhere. Each run's end depends only on the text up
 * to it, so the runs of a growing text stay as they were but for the last.
 */
export function plainRuns(text: string, size = PLAIN_RUN): string[] {
  return createRunSplitter(size)(text);
}

/**
 * `plainRuns` for a text that grows at its end: the runs already cut are kept, and only
 * the last one is cut again, so each run is the same string from one call to the next
 * (`growing`: see `goesOn`).
 */
export function createRunSplitter(size = PLAIN_RUN): (text: string, growing?: boolean) => string[] {
  let kept: string[] = [];
  let keptText = '';
  return (text, growing = false) => {
    if (!goesOn(text, keptText, growing)) {
      kept = [];
      keptText = '';
    }
    const runs = cutRuns(text, keptText.length, size);
    kept = [...kept, ...runs.slice(0, -1)];
    keptText = text.slice(0, text.length - (runs[runs.length - 1]?.length ?? 0));
    return [...kept, ...runs.slice(-1)];
  };
}

function cutRuns(text: string, from: number, size: number): string[] {
  const runs: string[] = [];
  let start = from;
  while (text.length - start > size) {
    const window = text.slice(start, start + size);
    let cut = window.lastIndexOf('\n') + 1;
    if (cut === 0) cut = window.lastIndexOf(' ') + 1;
    if (cut === 0) cut = size;
    runs.push(text.slice(start, start + cut));
    start += cut;
  }
  runs.push(text.slice(start));
  return runs;
}

const PlainRun = memo(function PlainRun({ text }: { text: string }) {
  return <div className="md-plain">{text}</div>;
});

/**
 * A piece too large or too deep to parse, shown as the words it has. Each run is a block
 * of its own beside the answer's other blocks, so the runs out of view are not laid out.
 */
export const PlainPiece = memo(function PlainPiece({ text, growing }: { text: string; growing: boolean }) {
  const [cut] = useState(() => createRunSplitter());
  return (
    <>
      {cut(text, growing).map((run, index) => (
        <PlainRun key={index} text={run} />
      ))}
    </>
  );
});
