// Formulas as text. MathML has no plain text of its own worth reading (E=mc2 for E=mc²),
// and pages often hide it next to a picture of the formula, which the article extractor
// keeps as an image without text. Both are turned into text before extraction.

const TEX_WRAPPER = /^\{\\(?:displaystyle|textstyle|scriptstyle)\s*([\s\S]*)\}$/;
// Images that stand for a formula: Wikipedia's fallback images, LaTeX plug-ins of blogs.
const FORMULA_IMAGE_CLASS = /\b(?:math|latex|tex)\b/i;

function tidyTex(tex: string): string {
  const trimmed = tex.trim();
  return (TEX_WRAPPER.exec(trimmed)?.[1] ?? trimmed).trim();
}

/** A group written after ^, _ or / gets parentheses when it is longer than one character. */
function grouped(element: Element | undefined): string {
  const text = element ? linear(element) : '';
  return [...text].length > 1 ? `(${text})` : text;
}

/** Presentation MathML written out on one line. */
function linear(element: Element): string {
  const parts = [...element.children];
  switch (element.localName) {
    case 'annotation':
    case 'annotation-xml':
      return '';
    case 'msup':
      return `${grouped(parts[0])}^${grouped(parts[1])}`;
    case 'msub':
      return `${grouped(parts[0])}_${grouped(parts[1])}`;
    case 'msubsup':
      return `${grouped(parts[0])}_${grouped(parts[1])}^${grouped(parts[2])}`;
    case 'mfrac':
      return `${grouped(parts[0])}/${grouped(parts[1])}`;
    case 'msqrt':
      return `√(${parts.map(linear).join('')})`;
    case 'mroot':
      return `root(${grouped(parts[1])}, ${parts[0] ? linear(parts[0]) : ''})`;
    default:
      return parts.length > 0 ? parts.map(linear).join('') : (element.textContent ?? '').trim();
  }
}

/** The text of one <math> element: its TeX form when the page gives one, else written out. */
export function formulaText(math: Element): string {
  const alt = math.getAttribute('alttext');
  if (alt !== null && alt.trim() !== '') return tidyTex(alt);
  const tex = [...math.querySelectorAll('annotation')].find((a) => /tex/i.test(a.getAttribute('encoding') ?? ''));
  const texText = tex?.textContent ?? '';
  if (texText.trim() !== '') return tidyTex(texText);
  return linear(math).replace(/\s+/g, ' ').trim();
}

/** Replaces every formula of the document (MathML, or an image of one) by its text. */
export function formulasAsText(document: Document): void {
  for (const math of [...document.querySelectorAll('math')]) {
    math.replaceWith(document.createTextNode(formulaText(math)));
  }
  for (const image of [...document.querySelectorAll('img[alt]')]) {
    const alt = image.getAttribute('alt') ?? '';
    if (alt.trim() !== '' && FORMULA_IMAGE_CLASS.test(image.getAttribute('class') ?? '')) {
      image.replaceWith(document.createTextNode(tidyTex(alt)));
    }
  }
}
