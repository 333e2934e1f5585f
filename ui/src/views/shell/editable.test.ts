import { describe, expect, it } from 'vitest';
import { isEditable } from './editable';

function make(html: string): Element {
  const host = document.createElement('div');
  host.innerHTML = html;
  return host.querySelector('[data-probe]') as Element;
}

describe('isEditable', () => {
  it.each([
    ['a text input', '<input data-probe>', true],
    ['an e-mail input', '<input type="email" data-probe>', true],
    ['a number input', '<input type="number" data-probe>', true],
    ['a text area', '<textarea data-probe></textarea>', true],
    ['a selection list', '<select data-probe></select>', true],
    ['an editable region', '<div contenteditable="true" data-probe></div>', true],
    ['inside an editable region', '<div contenteditable=""><p data-probe>x</p></div>', true],
    ['a region switched off inside an editable one', '<div contenteditable><p contenteditable="false" data-probe>x</p></div>', false],
    ['a checkbox', '<input type="checkbox" data-probe>', false],
    ['a submit input', '<input type="submit" data-probe>', false],
    ['a button', '<button data-probe>b</button>', false],
    ['a plain element', '<div data-probe></div>', false],
  ])('%s → %s', (_name, html, expected) => {
    expect(isEditable(make(html))).toBe(expected);
  });

  it('is false for no target and for the window', () => {
    expect(isEditable(null)).toBe(false);
    expect(isEditable(window)).toBe(false);
  });
});
