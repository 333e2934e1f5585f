import { memo } from 'react';
import Markdown, { defaultUrlTransform, type Options } from 'react-markdown';
import rehypeHighlight from 'rehype-highlight';
import remarkGfm from 'remark-gfm';
import type { Element, ElementContent, Root } from 'hast';
import { ANSWER_ELEMENTS } from './elements';
import { beyondMarkdownLimits, HIGHLIGHT_LIMIT } from './limits';
import { PlainPiece } from './PlainPiece';

const REMARK_PLUGINS: Options['remarkPlugins'] = [remarkGfm];
// Only highlight.js' common languages (the plugin's default set) are coloured, and only
// when the fence names one: a block without a name stays plain rather than guessed at.
// The renderer attaches its plugins on every render; the highlighter is made once, or
// each render would compile every language's grammar again. It is made on first use, so
// pages that never show an answer (the overlay) do not pay for it at start-up.
let highlight: ReturnType<typeof rehypeHighlight> | null = null;
const REHYPE_PLUGINS: Options['rehypePlugins'] = [
  () => leaveLongCodePlain,
  () => (highlight ??= rehypeHighlight({ detect: false })),
];

function textLength(node: ElementContent): number {
  if (node.type === 'text') return node.value.length;
  if (node.type !== 'element') return 0;
  let length = 0;
  for (const child of node.children) length += textLength(child);
  return length;
}

/** Marks code blocks longer than the highlighter's limit for it to pass over. */
function leaveLongCodePlain(tree: Root): void {
  const visit = (node: Root | Element): void => {
    for (const child of node.children) {
      if (child.type !== 'element') continue;
      if (child.tagName === 'code' && textLength(child) > HIGHLIGHT_LIMIT) {
        const classes = Array.isArray(child.properties.className) ? child.properties.className : [];
        child.properties.className = [...classes, 'no-highlight'];
      } else {
        visit(child);
      }
    }
  };
  visit(tree);
}

export interface MarkdownBlockProps {
  text: string;
  /** Prefix of the ids footnotes link to, so two answers' footnotes stay apart. */
  idPrefix: string;
  /** The text is still growing at its end (the last piece of a streaming answer). */
  growing?: boolean;
}

/**
 * Markdown text as elements. Embedded HTML shows as literal text; addresses with schemes
 * other than http(s), mailto, irc(s) and xmpp are removed. A piece too long or too deeply
 * nested to parse in good time is shown as plain text. Memoised on its text, so a piece
 * whose text did not change is not parsed again (not even when it stops growing).
 */
export const MarkdownBlock = memo(function MarkdownBlock({ text, idPrefix, growing = false }: MarkdownBlockProps) {
  if (beyondMarkdownLimits(text)) return <PlainPiece text={text} growing={growing} />;
  return (
    <Markdown
      remarkPlugins={REMARK_PLUGINS}
      rehypePlugins={REHYPE_PLUGINS}
      remarkRehypeOptions={{ clobberPrefix: idPrefix }}
      components={ANSWER_ELEMENTS}
      urlTransform={defaultUrlTransform}
    >
      {text}
    </Markdown>
  );
}, sameText);

function sameText(before: MarkdownBlockProps, after: MarkdownBlockProps): boolean {
  return before.text === after.text && before.idPrefix === after.idPrefix;
}
