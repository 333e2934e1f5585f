import { lazy, Suspense } from 'react';
import type { AnswerBlocksProps } from './AnswerBlocks';
import './markdown.css';

export type AnswerMarkdownProps = AnswerBlocksProps;

/** The answer's words as they came, while the renderer loads (or if it cannot). */
function PlainAnswer({ text }: AnswerMarkdownProps) {
  return <div className="answer-markdown answer-plain">{text}</div>;
}

// The renderer, its Markdown parser and the highlighter are a chunk of their own, loaded
// when the first answer is shown: a window that never shows one does not pay for them.
const AnswerBlocks = lazy(() =>
  import('./AnswerBlocks').then(
    (module) => ({ default: module.AnswerBlocks }),
    (failure: unknown) => {
      console.error('[Tolva] loading the Markdown renderer failed:', failure);
      return { default: PlainAnswer };
    },
  ),
);

/**
 * An answer's text as formatted Markdown. While the answer streams in, it is rendered at
 * most once per animation frame, and only its last, still growing piece is parsed again.
 */
export function AnswerMarkdown(props: AnswerMarkdownProps) {
  return (
    <Suspense fallback={<PlainAnswer {...props} />}>
      <AnswerBlocks {...props} />
    </Suspense>
  );
}
