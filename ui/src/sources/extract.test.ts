import { describe, expect, it } from 'vitest';
import { extractPageText } from './extract';
import { collapseWhiteSpace } from './plainText';

const LOREM =
  'sea otters spend most of their lives in the water, resting, grooming and diving for urchins, clams and crabs along rocky coasts';

/** An article page as site templates write it: every element on its own, deeply indented line. */
function indentedPage(paragraphs: string[], indent: number): string {
  const pad = (depth: number) => '\n' + ' '.repeat(indent * depth);
  const body = paragraphs.map((p) => `${pad(6)}<div class="para">${pad(7)}<p>${pad(8)}${p}${pad(7)}</p>${pad(6)}</div>`).join('');
  return `<!doctype html><html><head><title>Field Notes</title></head><body>
  <nav><a href="/">Home</a></nav>${pad(1)}<div id="page">${pad(2)}<main>${pad(3)}<article>${pad(4)}<h1>Field Notes</h1>${pad(5)}<div class="body">${body}${pad(5)}</div>${pad(3)}</article>${pad(2)}</main>${pad(1)}</div>
  <footer>Copyright footer</footer></body></html>`;
}

describe('article text', () => {
  it('keeps paragraphs as one blank line each and drops the layout white space', () => {
    const paragraphs = Array.from({ length: 6 }, (_, i) => `Paragraph ${i}: ${LOREM}.`);
    const text = extractPageText(indentedPage(paragraphs, 4));
    // The title once: the extractor drops the heading that repeats it.
    expect(text).toBe(['Field Notes', ...paragraphs].join('\n\n'));
  });

  it('paragraphs written without white space between them stay apart', () => {
    const paragraphs = Array.from({ length: 6 }, (_, i) => `<p>Paragraph ${i}: ${LOREM}.</p>`).join('');
    const text = extractPageText(`<html><head><title>T</title></head><body><article>${paragraphs}</article></body></html>`);
    expect(text).toContain(`Paragraph 0: ${LOREM}.\n\nParagraph 1: ${LOREM}.`);
  });

  it('a page padded far past the cut still fits its whole text into it', () => {
    // 40 paragraphs of ~140 characters under indentation that alone is several times the cut.
    const paragraphs = Array.from({ length: 40 }, (_, i) => `Paragraph ${i}: ${LOREM}.`);
    const page = indentedPage(paragraphs, 120);
    expect(page.length).toBeGreaterThan(5 * 18_000);
    const sent = extractPageText(page).slice(0, 18_000);
    expect(sent).toContain(`Paragraph 39: ${LOREM}.`);
    expect(sent).not.toMatch(/\s{3,}/);
  });

  it('lists, tables, line breaks and preformatted code keep their shape', () => {
    const page = `<html><head><title>Stats</title></head><body><article>
      <p>Monthly figures for the channel, collected from the public statistics pages of the site, are listed below for reference.</p>
      <ul>
        <li>Followers:   12,400</li>
        <li>Peak viewers: 930</li>
      </ul>
      <table><thead><tr><th>Month</th><th>Hours  streamed</th></tr></thead>
        <tbody><tr><td>January 2024</td><td>112</td></tr><tr><td>February</td><td>98</td></tr></tbody></table>
      <p>Line one<br>line   two</p>
      <pre>def f(x):\n    return x  *  2\n</pre>
    </article></body></html>`;
    expect(extractPageText(page)).toBe(
      [
        'Stats',
        'Monthly figures for the channel, collected from the public statistics pages of the site, are listed below for reference.',
        '- Followers: 12,400\n- Peak viewers: 930',
        'Month | Hours streamed\nJanuary 2024 | 112\nFebruary | 98',
        'Line one\nline two',
        'def f(x):\n    return x  *  2',
      ].join('\n\n'),
    );
  });

  it('a page without an article gives its body text without scripts, styles or hidden parts', () => {
    const page = `<html><head><style>p { color: red }</style></head><body>
      <script>var tracking = "do not send";</script>
      <form><button>Subscribe\n\n   now</button>\n   <button>Later</button>
      <span hidden>hidden words</span><span style="display: none">more hidden words</span></form>
      </body></html>`;
    expect(extractPageText(page)).toBe('Subscribe now Later');
  });
});

describe('formulas', () => {
  const inArticle = (formula: string) =>
    `<html><head><title>Physics</title></head><body><article><p>The relation ${formula} links mass and energy, as ${LOREM} and many other things.</p><p>${LOREM}, again and again, for the length of a whole article.</p></article></body></html>`;
  const E = '<mi>E</mi><mo>=</mo><mi>m</mi><msup><mi>c</mi><mn>2</mn></msup>';

  it.each([
    ['MathML written out', `<math>${E}</math>`, 'E=mc^2'],
    [
      'a fraction and a root',
      '<math><mfrac><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow><mn>2</mn></mfrac><mo>≤</mo><msqrt><mi>x</mi></msqrt></math>',
      '(a+b)/2≤√(x)',
    ],
    ['MathML with its TeX form', `<math alttext="{\\displaystyle E=mc^{2}}">${E}</math>`, 'E=mc^{2}'],
    [
      'MathML with a TeX annotation',
      `<math><semantics><mrow>${E}</mrow><annotation encoding="application/x-tex">E=mc^{2}</annotation></semantics></math>`,
      'E=mc^{2}',
    ],
    [
      // Wikipedia: the MathML hidden for screen readers, an image of the formula shown.
      'hidden MathML beside an image of the formula',
      `<span class="mwe-math-element"><span class="mwe-math-mathml-inline mwe-math-mathml-a11y" style="display: none;"><math alttext="{\\displaystyle E=mc^{2}}"><semantics><mrow>${E}</mrow><annotation encoding="application/x-tex">{\\displaystyle E=mc^{2}}</annotation></semantics></math></span><img src="https://wikimedia.org/e.svg" class="mwe-math-fallback-image-inline mw-invert" aria-hidden="true" alt="{\\displaystyle E=mc^{2}}"></span>`,
      'E=mc^{2}',
    ],
  ])('%s', (_label, formula, expected) => {
    const text = extractPageText(inArticle(formula));
    expect(text).toContain(`The relation ${expected} links mass and energy`);
    // Once, not once per form the page carries.
    expect(text.split(expected)).toHaveLength(2);
  });

  it('an ordinary picture adds no text', () => {
    const text = extractPageText(inArticle('<img src="otter.jpg" class="hero" alt="An otter">'));
    expect(text).toContain('The relation links mass and energy');
    expect(text).not.toContain('An otter');
  });
});

describe('collapseWhiteSpace (Markdown from the reader service)', () => {
  it.each([
    ['runs inside a line', 'Followers:      12,400\t\t(month)', 'Followers: 12,400 (month)'],
    ['blank lines, also of blanks, become one', '# Title\n\n\n   \n\t\nText.\r\n\r\n\r\nMore.', '# Title\n\nText.\n\nMore.'],
    ['indentation stays', '- a\n    - b\n\n```\n    code  here\n```', '- a\n    - b\n\n```\n    code here\n```'],
    ['nothing around the whole', '\n\n  # Otters  \n\n', '# Otters'],
  ])('%s', (_label, markdown, expected) => {
    expect(collapseWhiteSpace(markdown)).toBe(expected);
  });
});
