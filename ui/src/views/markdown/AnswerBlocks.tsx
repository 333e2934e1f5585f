import { useId, useMemo } from 'react';
import { MarkdownBlock } from './MarkdownBlock';
import { splitBlocks } from './splitBlocks';
import { useFrameCoalesced } from './useFrameCoalesced';

export interface AnswerBlocksProps {
  /** The answer's Markdown text, possibly still growing. */
  text: string;
  /** The answer is still streaming in. */
  streaming: boolean;
}

/**
 * An answer's text as formatted Markdown. While the answer streams in, it is rendered at
 * most once per animation frame, and only its last, still growing piece is parsed again.
 */
export function AnswerBlocks({ text, streaming }: AnswerBlocksProps) {
  const shown = useFrameCoalesced(text, streaming);
  const pieces = useMemo(() => splitBlocks(shown), [shown]);
  const idPrefix = `md${useId().replace(/[^\w-]/g, '')}-`;
  return (
    <div className="answer-markdown">
      {pieces.map((piece, index) => (
        // Pieces only grow at the end, so a piece keeps its place and its rendering.
        <MarkdownBlock key={index} text={piece} idPrefix={idPrefix} />
      ))}
    </div>
  );
}
