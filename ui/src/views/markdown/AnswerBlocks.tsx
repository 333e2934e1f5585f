import { memo, useEffect, useId, useMemo, useState } from 'react';
import { RENDER_BUDGET } from './limits';
import { PlainPiece } from './PlainPiece';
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
  /** How many of the group's first pieces are parsed; the others are plain text for now. */
  parsed: number;
}

const PieceGroup = memo(
  function PieceGroup({ pieces, idPrefix, growing, parsed }: PieceGroupProps) {
    return (
      <>
        {pieces.map((piece, index) => {
          const last = growing && index === pieces.length - 1;
          // Pieces only grow at the end, so a piece keeps its place and its rendering.
          return index < parsed ? (
            <MarkdownBlock key={index} text={piece} idPrefix={idPrefix} growing={last} />
          ) : (
            <PlainPiece key={index} text={piece} growing={last} />
          );
        })}
      </>
    );
  },
  (before, after) =>
    before.idPrefix === after.idPrefix &&
    before.growing === after.growing &&
    before.parsed === after.parsed &&
    before.pieces.length === after.pieces.length &&
    before.pieces.every((piece, index) => piece === after.pieces[index]),
);

/**
 * How far into the answer its pieces may be parsed. A render parses at most about one
 * budget of new text: an answer that comes in one large delta is shown as plain text
 * at first and parsed a budget further on each frame.
 */
function useParseHorizon(length: number): number {
  const [horizon, setHorizon] = useState(RENDER_BUDGET);
  const behind = length > horizon;
  useEffect(() => {
    if (!behind) return;
    const frame = requestAnimationFrame(() => setHorizon((h) => h + RENDER_BUDGET));
    return () => cancelAnimationFrame(frame);
  }, [behind, horizon]);
  return horizon;
}

/**
 * An answer's text as formatted Markdown. While the answer streams in, it is rendered at
 * most once per animation frame, and only its last, still growing piece is parsed again.
 */
export function AnswerBlocks({ text, streaming }: AnswerBlocksProps) {
  const shown = useFrameCoalesced(text, streaming);
  const [split] = useState(createBlockSplitter);
  const pieces = useMemo(() => split(shown, streaming), [split, shown, streaming]);
  const idPrefix = `md${useId().replace(/[^\w-]/g, '')}-`;
  const horizon = useParseHorizon(shown.length);
  // Pieces that start before the horizon are parsed.
  let parsedPieces = 0;
  for (let offset = 0; parsedPieces < pieces.length && offset < horizon; parsedPieces += 1) {
    offset += pieces[parsedPieces]?.length ?? 0;
  }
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
          parsed={Math.max(0, Math.min(GROUP, parsedPieces - index * GROUP))}
        />
      ))}
    </div>
  );
}
