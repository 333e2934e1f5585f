import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarkdownBlock } from './MarkdownBlock';
import { createBlockSplitter, splitBlocks } from './splitBlocks';

afterEach(cleanup);

describe('splitBlocks', () => {
  it.each<[name: string, markdown: string, pieces: string[]]>([
    ['cuts between blocks after blank lines', '# A\n\npara one\nline two\n\npara two\n', ['# A\n\n', 'para one\nline two\n\n', 'para two\n']],
    ['keeps a fence with blank lines whole', '```py\na\n\nb\n```\n\nafter', ['```py\na\n\nb\n```\n\n', 'after']],
    ['a fence ends only at its own kind of mark, as long', '~~~~\n```\n\nx\n~~~\n\ny\n~~~~\n\nz', ['~~~~\n```\n\nx\n~~~\n\ny\n~~~~\n\n', 'z']],
    ['an unclosed fence runs to the end', 'para\n\n```js\nlet a\n\nlet b', ['para\n\n', '```js\nlet a\n\nlet b']],
    ['a list goes on across blank lines', '- a\n\n- b\n\n  more b\n\n1. c\n\nend', ['- a\n\n- b\n\n  more b\n\n1. c\n\n', 'end']],
    ['indented lines belong to what came before', 'para\n\n    code\n\n\tmore\n\nnext', ['para\n\n    code\n\n\tmore\n\n', 'next']],
    ['from the first footnote on, the text stays together', 'a\n\nb[^1]\n\nc\n\n[^1]: note', ['a\n\n', 'b[^1]\n\nc\n\n[^1]: note']],
    ['a footnote definition counts too', 'a\n\n[^n]: early\n\nb', ['a\n\n', '[^n]: early\n\nb']],
    ['link references keep the text whole', 'see [x][1]\n\nb\n\n> [1]: https://example.com', ['see [x][1]\n\nb\n\n> [1]: https://example.com']],
    ['an HTML comment may span blank lines', 'a\n\n<!--\n\nb\n\n-->\n\nc', ['a\n\n', '<!--\n\nb\n\n-->\n\nc']],
    ['bracket text inside code does not count', '```\n[^a-z]\n[k]: v\n<pre>\n```\n\nx', ['```\n[^a-z]\n[k]: v\n<pre>\n```\n\n', 'x']],
    ['nothing to cut', '', ['']],
  ])('%s', (_name, markdown, pieces) => {
    expect(splitBlocks(markdown)).toEqual(pieces);
  });
});

// Every construct that could tie blocks across a blank line.
const DOCUMENT = `Title
=====

Intro with *emphasis*, \`code\` and a [link](https://example.com).

- loose item

- second item

  with a second paragraph
  - nested

3. third
4. fourth

* * *

\`\`\`python
def f():

    return 1
\`\`\`

~~~
plain

text
~~~

    indented code

    still code

> quote one

> quote two
continued lazily

| a | b |
|---|---|
| 1 | 2 |

- [x] done
- [ ] open

<div>html

block</div>

<!-- a comment

over blank lines -->

After the comment.

Last ~~words~~ with a note.[^n]

[^n]: The note,

    in two paragraphs.
`;

function markup(pieces: string[]): string {
  const { container } = render(
    <>
      {pieces.map((piece, i) => (
        <MarkdownBlock key={i} text={piece} idPrefix="t-" />
      ))}
    </>,
  );
  // Line breaks between blocks are not part of what is drawn.
  const html = container.innerHTML.replace(/>\s+/g, '>').replace(/\s+</g, '<');
  cleanup();
  return html;
}

describe('rendering in pieces', () => {
  it('draws every prefix of a growing answer exactly as the whole text', () => {
    expect(splitBlocks(DOCUMENT).length).toBeGreaterThan(8);
    const ends = [];
    for (let end = 1; end < DOCUMENT.length; end += 7) ends.push(end);
    for (const end of [...ends, DOCUMENT.length]) {
      const prefix = DOCUMENT.slice(0, end);
      const pieces = splitBlocks(prefix);
      expect(pieces.join('')).toBe(prefix);
      expect(markup(pieces), `prefix of ${end} characters`).toBe(markup([prefix]));
    }
    // Many renders: room for a loaded machine.
  }, 60_000);
});

describe('createBlockSplitter', () => {
  const growing = (text: string, step: number): string[] => {
    const prefixes = [];
    for (let end = 0; end < text.length; end += step) prefixes.push(text.slice(0, end));
    return [...prefixes, text];
  };

  it.each([
    [1, false],
    [3, true],
    [11, false],
    [64, true],
  ])('cuts a text growing %i characters at a time (said to grow: %s) as splitBlocks cuts each prefix', (step, grows) => {
    const split = createBlockSplitter();
    for (const prefix of growing(DOCUMENT, step)) {
      expect(split(prefix, grows), `prefix of ${prefix.length} characters`).toEqual(splitBlocks(prefix));
    }
  });

  it('starts over on a text that does not go on from the last one', () => {
    const split = createBlockSplitter();
    expect(split('# A\n\npara\n\n')).toEqual(['# A\n\n', 'para\n\n']);
    expect(split('```\n# A\n\npara')).toEqual(['```\n# A\n\npara']);
    expect(split('x\n\n[r]: https://example.com\n')).toEqual(['x\n\n[r]: https://example.com\n']);
    expect(split('x\n\ny')).toEqual(['x\n\n', 'y']);
  });

  it('looks at each complete line once, however often the text grows', () => {
    const lines: string[] = [];
    for (let i = 0; i < 2000; i += 1) lines.push(i % 5 === 4 ? '' : `line ${i}`);
    const text = lines.join('\n');
    const split = createBlockSplitter();
    const indexOf = vi.spyOn(String.prototype, 'indexOf');
    try {
      for (const prefix of growing(text, 5)) split(prefix);
      // About one search per line and one per call; scanning again from the start each
      // time would be some thousands of times more.
      expect(indexOf.mock.calls.length).toBeLessThan(2 * lines.length + 2 * (text.length / 5 + 1));
    } finally {
      indexOf.mockRestore();
    }
  });
});
