import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../bridge.fake';
import { AnswerBlocks } from './AnswerBlocks';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show(markdown: string): HTMLElement {
  return render(<AnswerBlocks text={markdown} streaming={false} />).container;
}

function all(root: ParentNode, selector: string): Element[] {
  return [...root.querySelectorAll(selector)];
}

function hrefs(root: ParentNode): (string | null)[] {
  return all(root, 'a').map((a) => a.getAttribute('href'));
}

const PYTHON = '```python\ndef greet(name):\n    return "hi " + name\n```';

describe('AnswerBlocks rendering', () => {
  it.each<{ name: string; markdown: string; check: (root: HTMLElement) => void }>([
    {
      name: 'embedded HTML shows as literal text, inline and as a block',
      markdown: 'Say <b>hi</b> <img src=x onerror=alert(1)>\n\n<div class="x">block</div>\n\n<script>alert(1)</script>',
      check(root) {
        expect(all(root, 'b, div.x, script, img')).toEqual([]);
        expect(root.textContent).toContain('Say <b>hi</b> <img src=x onerror=alert(1)>');
        expect(root.textContent).toContain('<div class="x">block</div>');
        expect(root.textContent).toContain('<script>alert(1)</script>');
      },
    },
    {
      name: 'only addresses the browser can open stay links; the others keep their words as text',
      markdown:
        '[bad](javascript:alert(1)) [data](data:text/html,hi) [web](https://example.com/a) ' +
        '[plain](http://example.com) [rel](docs/page.html) [mail](mailto:a@b.example) [chat](ircs://irc.example/x) ' +
        '[view](#/overlay) [far](//evil.example/x) [back](\\\\\\\\evil.example/x) [up](../x) [Case](HTTPS://example.com/b)',
      check(root) {
        expect(hrefs(root)).toEqual([
          'https://example.com/a',
          'http://example.com',
          'mailto:a@b.example',
          'HTTPS://example.com/b',
        ]);
        for (const words of ['bad', 'data', 'rel', 'chat', 'view', 'far', 'back', 'up']) {
          expect(screen.getByText(words).closest('a')).toBeNull();
        }
      },
    },
    {
      name: 'a python block is coloured and labelled PYTHON',
      markdown: PYTHON,
      check(root) {
        expect(root.querySelector('.md-code-lang')?.textContent).toBe('PYTHON');
        const code = root.querySelector('.md-code pre code');
        expect(code?.querySelector('.hljs-keyword')?.textContent).toBe('def');
        expect(code?.querySelector('.hljs-string')?.textContent).toBe('"hi "');
        expect(code?.textContent).toBe('def greet(name):\n    return "hi " + name\n');
      },
    },
    {
      name: 'a block without a language is plain and unlabelled (no guessing)',
      markdown: '```\ndef greet(name):\n    return "hi " + name\n```',
      check(root) {
        expect(root.querySelector('.md-code pre code')).not.toBeNull();
        expect(root.querySelector('.md-code-lang')).toBeNull();
        expect(all(root, '[class^="hljs-"]')).toEqual([]);
      },
    },
    {
      name: 'a block in a language outside the common set is plain but labelled',
      markdown: '```haskell\nmain = putStrLn "hi"\n```',
      check(root) {
        expect(root.querySelector('.md-code-lang')?.textContent).toBe('HASKELL');
        expect(all(root, '[class^="hljs-"]')).toEqual([]);
        expect(root.querySelector('.md-code pre code')?.textContent).toBe('main = putStrLn "hi"\n');
      },
    },
    {
      name: 'a table sits in its scrolling frame',
      markdown: '| Name | Size |\n|---|--:|\n| a | 1 |\n| b | 2 |',
      check(root) {
        const table = root.querySelector('.md-table-frame > table');
        expect(all(table!, 'th').map((th) => th.textContent)).toEqual(['Name', 'Size']);
        expect(all(table!, 'tbody tr')).toHaveLength(2);
      },
    },
    {
      name: 'task lists have checkboxes that show their state',
      markdown: '- [x] done\n- [ ] open',
      check(root) {
        const boxes = all(root, 'li input[type="checkbox"]') as HTMLInputElement[];
        expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([
          [true, true],
          [false, true],
        ]);
      },
    },
    {
      name: 'strikethrough',
      markdown: 'was ~~wrong~~ right',
      check(root) {
        expect(root.querySelector('del')?.textContent).toBe('wrong');
      },
    },
    {
      name: 'a footnote reference links to its note',
      markdown: 'Claim.[^1]\n\n[^1]: The source.',
      check(root) {
        const ref = root.querySelector('sup a');
        const target = ref?.getAttribute('href')?.slice(1) ?? '';
        expect(target).not.toBe('');
        expect(root.querySelector(`[id="${target}"]`)?.textContent).toContain('The source.');
      },
    },
    {
      name: 'a bare address becomes a link',
      markdown: 'See https://example.com/page and www.example.org.',
      check(root) {
        expect(hrefs(root)).toEqual(['https://example.com/page', 'http://www.example.org']);
      },
    },
    {
      name: 'web and data images are not loaded; a web image becomes a link to it',
      markdown: '![chart](https://example.com/c.png) ![dot](data:image/png;base64,AAAA) ![own](icons/logo.svg)',
      check(root) {
        expect(all(root, 'img').map((img) => img.getAttribute('src'))).toEqual(['icons/logo.svg']);
        expect(hrefs(root)).toEqual(['https://example.com/c.png']);
        expect(root.querySelector('a')?.textContent).toBe('chart');
        expect(root.textContent).toContain('dot');
      },
    },
    {
      name: 'four heading levels, numbered and dotted lists, block quotes, inline code',
      markdown: '# A\n## B\n### C\n#### D\n\n1. one\n2. two\n\n- dot\n\n> careful\n\nrun `ls`',
      check(root) {
        expect(all(root, 'h1, h2, h3, h4').map((h) => h.tagName)).toEqual(['H1', 'H2', 'H3', 'H4']);
        expect(all(root, 'ol > li')).toHaveLength(2);
        expect(all(root, 'ul > li')).toHaveLength(1);
        expect(root.querySelector('blockquote')?.textContent?.trim()).toBe('careful');
        expect(root.querySelector('p > code')?.textContent).toBe('ls');
      },
    },
  ])('$name', ({ markdown, check }) => {
    check(show(markdown));
  });

  it('keeps footnote ids of two answers apart', () => {
    const { container } = render(
      <>
        <AnswerBlocks text={'A.[^1]\n\n[^1]: first'} streaming={false} />
        <AnswerBlocks text={'B.[^1]\n\n[^1]: second'} streaming={false} />
      </>,
    );
    const targets = all(container, 'sup a').map((a) => a.getAttribute('href') ?? '');
    expect(new Set(targets).size).toBe(2);
    expect(container.querySelector(`[id="${targets[1]!.slice(1)}"]`)?.textContent).toContain('second');
  });
});

describe('answer links and the page address', () => {
  let scrolled: Element[];

  beforeEach(() => {
    // jsdom has no layout; record which element was asked to come into view.
    scrolled = [];
    Element.prototype.scrollIntoView = vi.fn(function (this: Element) {
      scrolled.push(this);
    });
    window.location.hash = '';
  });

  /** Clicks every link; returns whether each click was kept from its default. */
  function clickAll(root: ParentNode): boolean[] {
    return all(root, 'a').map((link) => !fireEvent.click(link));
  }

  it('no click on any link of an answer changes the page address', () => {
    const root = show(
      'Go [Continue](#/overlay) or [web](https://example.com) or [mail](mailto:a@b.example), ' +
        'see a@b.example and www.example.org ![pic](https://example.com/c.png).[^n]\n\n[^n]: Note.',
    );
    const kept = clickAll(root);
    expect(kept.length).toBeGreaterThan(0);
    expect(kept.every(Boolean)).toBe(true);
    expect(window.location.hash).toBe('');
  });

  it('a footnote link scrolls to its note in the same answer and back to its reference', () => {
    const { container } = render(
      <>
        <AnswerBlocks text={'First.[^1]\n\n[^1]: first note'} streaming={false} />
        <AnswerBlocks text={'Second.[^1]\n\n[^1]: second note'} streaming={false} />
      </>,
    );
    const second = all(container, '.answer-markdown')[1]!;
    fireEvent.click(second.querySelector('sup a')!);
    expect(scrolled).toHaveLength(1);
    expect(scrolled[0]!.textContent).toContain('second note');
    expect(second.contains(scrolled[0]!)).toBe(true);

    fireEvent.click(second.querySelector('a[data-footnote-backref]')!);
    expect(scrolled[1]).toBe(second.querySelector('sup a'));
    expect(window.location.hash).toBe('');
  });

  it('a fragment written as a footnote-like address is still plain text', () => {
    const root = show('Claim.[^1] [fake](#md-fn-1)\n\n[^1]: note');
    expect(screen.getByText('fake').closest('a')).toBeNull();
    expect(all(root, 'a').map((a) => a.textContent)).toEqual(['1', '↩']);
  });
});

describe('Copy code', () => {
  let bridge: FakeBridge;

  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge();
  });

  async function clickCopy(): Promise<void> {
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Copy code' }));
    });
  }

  it('copies the plain text of its own block and reads "Copied" for 1,500 ms', async () => {
    bridge.handle('copy_to_clipboard', () => null);
    show(`${PYTHON}\n\n\`\`\`\nother block\n\`\`\``);
    const [first] = screen.getAllByRole('button', { name: 'Copy code' });

    await act(async () => {
      fireEvent.click(first!);
    });

    expect(bridge.callsTo('copy_to_clipboard')).toEqual([
      { text: 'def greet(name):\n    return "hi " + name' },
    ]);
    expect(first!.textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1499));
    expect(first!.textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(1));
    expect(first!.textContent).toBe('Copy');
  });

  it('a copy within the mark restarts its 1,500 ms', async () => {
    bridge.handle('copy_to_clipboard', () => null);
    show('```\nx\n```');
    await clickCopy();
    act(() => vi.advanceTimersByTime(1000));
    await clickCopy();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByRole('button', { name: 'Copy code' }).textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(500));
    expect(screen.getByRole('button', { name: 'Copy code' }).textContent).toBe('Copy');
  });

  it('a failed copy changes nothing', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.handle('copy_to_clipboard', () => {
      throw 'The clipboard is not available.';
    });
    show('```\nx\n```');

    await clickCopy();

    expect(screen.getByRole('button', { name: 'Copy code' }).textContent).toBe('Copy');
    expect(log).toHaveBeenCalledWith('[Tolva] copyCode failed:', 'The clipboard is not available.');
  });
});
