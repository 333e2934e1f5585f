import { memo } from 'react';
import Markdown, { defaultUrlTransform, type Options } from 'react-markdown';
import rehypeHighlight from 'rehype-highlight';
import remarkGfm from 'remark-gfm';
import { ANSWER_ELEMENTS } from './elements';

const REMARK_PLUGINS: Options['remarkPlugins'] = [remarkGfm];
// Only highlight.js' common languages (the plugin's default set) are coloured, and only
// when the fence names one: a block without a name stays plain rather than guessed at.
// The renderer attaches its plugins on every render; the highlighter is made once, or
// each render would compile every language's grammar again. It is made on first use, so
// pages that never show an answer (the overlay) do not pay for it at start-up.
let highlight: ReturnType<typeof rehypeHighlight> | null = null;
const REHYPE_PLUGINS: Options['rehypePlugins'] = [() => (highlight ??= rehypeHighlight({ detect: false }))];

export interface MarkdownBlockProps {
  text: string;
  /** Prefix of the ids footnotes link to, so two answers' footnotes stay apart. */
  idPrefix: string;
}

/**
 * Markdown text as elements. Embedded HTML shows as literal text; addresses with schemes
 * other than http(s), mailto, irc(s) and xmpp are removed. Memoised on its props, so a
 * piece whose text did not change is not parsed again.
 */
export const MarkdownBlock = memo(function MarkdownBlock({ text, idPrefix }: MarkdownBlockProps) {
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
});
