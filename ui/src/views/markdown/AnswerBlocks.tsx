import { memo, useId, useMemo, useState } from 'react';
import { MarkdownBlock } from './MarkdownBlock';
import { createBlockSplitter } from './splitBlocks';
import { useFrameCoalesced } from './useFrameCoalesced';

export interface AnswerBlocksProps {
  /** The answer's Markdown text, possibly still growing. */
  text: string;
  /** The answer is still streaming in. */
  streaming: boolean;
}

// Pieces are drawn in groups, so a frame of a long answer compares a group's worth of
// finished pieces and the group count, not every piece the answer has.
const GROUP = 64;

interface PieceGroupProps {
  pieces: readonly string[];
  idPrefix: string;
  /** The group's last piece is still growing. */
  growing: boolean;
}

const PieceGroup = memo(
  function PieceGroup({ pieces, idPrefix, growing }: PieceGroupProps) {
    return (
      <>
        {pieces.map((piece, index) => (
          // Pieces only grow at the end, so a piece keeps its place and its rendering.
          <MarkdownBlock key={index} text={piece} idPrefix={idPrefix} growing={growing && index === pieces.length - 1} />
        ))}
      </>
    );
  },
  (before, after) =>
    before.idPrefix === after.idPrefix &&
    before.growing === after.growing &&
    before.pieces.length === after.pieces.length &&
    before.pieces.every((piece, index) => piece === after.pieces[index]),
);

/**
 * An answer's text as formatted Markdown. While the answer streams in, it is rendered at
 * most once per animation frame, and only its last, still growing piece is parsed again.
 */
export function AnswerBlocks({ text, streaming }: AnswerBlocksProps) {
  const shown = useFrameCoalesced(text, streaming);
  const [split] = useState(createBlockSplitter);
  const pieces = useMemo(() => split(shown, streaming), [split, shown, streaming]);
  const idPrefix = `md${useId().replace(/[^\w-]/g, '')}-`;
  const groups: string[][] = [];
  for (let start = 0; start < pieces.length; start += GROUP) groups.push(pieces.slice(start, start + GROUP));
  return (
    <div className="answer-markdown">
      {groups.map((group, index) => (
        <PieceGroup
          key={index}
          pieces={group}
          idPrefix={idPrefix}
          growing={streaming && index === groups.length - 1}
        />
      ))}
    </div>
  );
}
