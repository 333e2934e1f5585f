import { lazy, Suspense, type ComponentType } from 'react';
import type { AnswerBlocksProps } from './AnswerBlocks';
import './markdown.css';

export type AnswerMarkdownProps = AnswerBlocksProps;

/** The answer's words as they came, while the renderer loads (or if it cannot). */
function PlainAnswer({ text }: AnswerMarkdownProps) {
  return <div className="answer-markdown answer-plain">{text}</div>;
}

// The renderer, its Markdown parser and the highlighter are a chunk of their own, loaded
// when an answer is on its way: a window that never shows one does not pay for them.
let loading: Promise<{ default: ComponentType<AnswerBlocksProps> }> | null = null;
let loaded: ComponentType<AnswerBlocksProps> | null = null;

/**
 * Starts loading the renderer, once. Called when a request starts, so that the chunk is
 * read and compiled while the answer is still on its way, not in the middle of its first
 * words.
 */
export function loadAnswerRenderer(): Promise<{ default: ComponentType<AnswerBlocksProps> }> {
  loading ??= import('./AnswerBlocks').then(
    (module) => {
      loaded = module.AnswerBlocks;
      return { default: module.AnswerBlocks };
    },
    (failure: unknown) => {
      console.error('[Tolva] loading the Markdown renderer failed:', failure);
      return { default: PlainAnswer };
    },
  );
  return loading;
}

const LazyAnswerBlocks = lazy(loadAnswerRenderer);

/**
 * An answer's text as formatted Markdown. While the answer streams in, it is rendered at
 * most once per animation frame, and only its last, still growing piece is parsed again.
 */
export function AnswerMarkdown(props: AnswerMarkdownProps) {
  // Once loaded, the renderer is used directly: a lazy component would still show its
  // fallback for one render.
  if (loaded) {
    const AnswerBlocks = loaded;
    return <AnswerBlocks {...props} />;
  }
  return (
    <Suspense fallback={<PlainAnswer {...props} />}>
      <LazyAnswerBlocks {...props} />
    </Suspense>
  );
}
