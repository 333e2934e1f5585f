import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { capture, renderChat, type ChatHarness } from './chatTestKit';

let scrolled: Element[];

beforeEach(() => {
  // jsdom has no layout; record which element was asked to come into view.
  scrolled = [];
  Element.prototype.scrollIntoView = vi.fn(function (this: Element) {
    scrolled.push(this);
  });
});

afterEach(cleanup);

const question = (title: string): HTMLElement | null => screen.queryByRole('group', { name: title });
const TRANSLATE = 'Translate into which language?';
const TLDR = 'How long should the TL;DR be?';

function open(action: 'Translate' | 'TL;DR' | 'Extract'): ChatHarness {
  const h = renderChat();
  capture(h);
  fireEvent.click(screen.getByRole('button', { name: action }));
  return h;
}

const highlighted = (title: string): string | undefined =>
  within(question(title) as HTMLElement)
    .getAllByRole('button')
    .find((b) => b.dataset.highlighted === 'true')
    ?.getAttribute('aria-label') ?? undefined;

const userTurns = (): string[] =>
  Array.from(document.querySelectorAll('.user-bubble')).map((b) => b.textContent ?? '');

describe('option question', () => {
  it('opens under the action bar with its question, the choices numbered, and takes the focus', () => {
    open('Translate');
    const panel = question(TRANSLATE) as HTMLElement;
    expect(document.activeElement).toBe(panel);
    const choices = within(panel).getAllByRole('button').filter((b) => b.classList.contains('question-choice'));
    expect(choices.map((c) => c.getAttribute('aria-label'))).toEqual([
      'Русский',
      'English',
      'Deutsch',
      'Español',
      'Français',
      'Italiano',
      'Português',
      '中文',
      '日本語',
      'العربية',
    ]);
    // Only the first nine carry a number.
    expect(choices.map((c) => c.querySelector('.choice-badge')?.textContent ?? null)).toEqual([
      '1', '2', '3', '4', '5', '6', '7', '8', '9', null,
    ]);
    expect(highlighted(TRANSLATE)).toBe('Русский');
    expect(within(panel).getByRole('textbox', { name: 'Custom option' }).getAttribute('placeholder')).toBe(
      'something else…',
    );
  });

  it('only Translate allows a typed answer', () => {
    open('TL;DR');
    expect(screen.queryByRole('textbox', { name: 'Custom option' })).toBeNull();
  });

  interface KeyCase {
    name: string;
    action: 'Translate' | 'TL;DR';
    before?: string[];
    focus: 'panel' | 'composer' | 'typed answer' | 'link field';
    key: string;
    ctrlKey?: boolean;
    /** The user turn that picking produced, or null when nothing was sent. */
    picked: string | null;
    /** The question stays open with this choice highlighted; undefined when it closed. */
    highlight?: string;
    consumed: boolean;
  }
  const cases: KeyCase[] = [
    { name: '3 picks Deutsch while the focus is in the composer', action: 'Translate', focus: 'composer', key: '3', picked: 'Translate → Deutsch', consumed: true },
    { name: '3 picks Deutsch while the focus is in the link field', action: 'Translate', focus: 'link field', key: '3', picked: 'Translate → Deutsch', consumed: true },
    { name: '3 is typed into the typed-answer field', action: 'Translate', focus: 'typed answer', key: '3', picked: null, highlight: 'Русский', consumed: false },
    { name: 'Enter in the typed-answer field with nothing typed sends nothing', action: 'Translate', focus: 'typed answer', key: 'Enter', picked: null, highlight: 'Русский', consumed: true },
    { name: 'ArrowDown in the typed-answer field stays in the field', action: 'Translate', focus: 'typed answer', key: 'ArrowDown', picked: null, highlight: 'Русский', consumed: false },
    { name: 'Escape closes', action: 'Translate', focus: 'composer', key: 'Escape', picked: null, consumed: true },
    { name: 'Escape closes from the typed-answer field', action: 'Translate', focus: 'typed answer', key: 'Escape', picked: null, consumed: true },
    { name: 'Enter picks the highlighted choice', action: 'TL;DR', focus: 'panel', before: ['ArrowDown'], key: 'Enter', picked: 'TL;DR → 2–3 sentences', consumed: true },
    { name: 'Enter in the composer picks, it does not send', action: 'TL;DR', focus: 'composer', key: 'Enter', picked: 'TL;DR → One sentence', consumed: true },
    { name: 'ArrowDown stops at the last choice', action: 'TL;DR', focus: 'panel', before: ['ArrowDown', 'ArrowDown', 'ArrowDown'], key: 'ArrowDown', picked: null, highlight: 'Paragraph', consumed: true },
    { name: 'ArrowUp stops at the first choice', action: 'TL;DR', focus: 'panel', before: ['ArrowDown', 'ArrowUp'], key: 'ArrowUp', picked: null, highlight: 'One sentence', consumed: true },
    { name: 'a letter highlights the first choice beginning with it, in any case', action: 'Translate', focus: 'panel', key: 'E', picked: null, highlight: 'English', consumed: true },
    { name: 'a letter works on labels in other scripts', action: 'Translate', focus: 'composer', key: 'р', picked: null, highlight: 'Русский', consumed: true },
    { name: 'a letter no choice begins with does nothing', action: 'Translate', focus: 'composer', key: 'x', picked: null, highlight: 'Русский', consumed: false },
    { name: 'a letter with Ctrl is left alone', action: 'Translate', focus: 'panel', key: 'f', ctrlKey: true, picked: null, highlight: 'Русский', consumed: false },
    { name: 'a digit past the last choice is left alone', action: 'TL;DR', focus: 'panel', key: '4', picked: null, highlight: 'One sentence', consumed: false },
    { name: '2 picks the second choice of TL;DR', action: 'TL;DR', focus: 'panel', key: '2', picked: 'TL;DR → 2–3 sentences', consumed: true },
  ];

  it.each(cases)('$name', ({ action, before = [], focus, key, ctrlKey = false, picked, highlight, consumed }) => {
    const h = open(action);
    const title = action === 'Translate' ? TRANSLATE : TLDR;
    for (const k of before) fireEvent.keyDown(document.activeElement ?? document.body, { key: k });
    const target: Record<typeof focus, () => HTMLElement> = {
      panel: () => question(title) as HTMLElement,
      composer: () => document.getElementById('composer-input') as HTMLElement,
      'typed answer': () => screen.getByRole('textbox', { name: 'Custom option' }),
      'link field': () => screen.getByRole('textbox', { name: 'Link' }),
    };
    const el = target[focus]();
    act(() => el.focus());

    const notPrevented = fireEvent.keyDown(el, { key, ctrlKey });

    expect(notPrevented).toBe(!consumed);
    expect(userTurns()).toEqual(picked === null ? [] : [picked]);
    expect(h.turns.calls).toHaveLength(picked === null ? 0 : 1);
    if (highlight === undefined) expect(question(title)).toBeNull();
    else expect(highlighted(title)).toBe(highlight);
  });

  it('the Escape of an open question does not cancel a request or reach the main window', () => {
    const h = open('Translate');
    const cancel = vi.spyOn(h.controller, 'cancelRunning');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(question(TRANSLATE)).toBeNull();
    expect(cancel).not.toHaveBeenCalled();
  });

  it('scrolls the highlighted choice into view as the highlight moves', () => {
    open('Translate');
    scrolled = [];
    fireEvent.keyDown(document.body, { key: 'ArrowDown' });
    fireEvent.keyDown(document.body, { key: 'i' });
    expect(scrolled.map((el) => el.getAttribute('aria-label'))).toEqual(['English', 'Italiano']);
  });

  it('the pointer highlights a choice and a click picks it', () => {
    const h = open('Extract');
    const json = screen.getByRole('button', { name: 'JSON' });
    fireEvent.mouseEnter(json);
    expect(json.dataset.highlighted).toBe('true');
    fireEvent.click(json);
    expect(userTurns()).toEqual(['Extract → JSON']);
    expect(h.turns.calls[0]?.messages[0]?.content).toEqual(
      expect.arrayContaining([
        {
          type: 'text',
          text: 'Extract all the key data: numbers, dates, names, facts. Present the result as a valid JSON object grouped by category.',
        },
      ]),
    );
  });

  it('a typed answer is sent trimmed, by OK or by Enter, and OK waits for text', () => {
    open('Translate');
    const field = screen.getByRole('textbox', { name: 'Custom option' });
    const ok = screen.getByRole('button', { name: 'OK' }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: '   ' } });
    expect(ok.disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  Klingon ' } });
    expect(ok.disabled).toBe(false);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(userTurns()).toEqual(['Translate → Klingon']);
  });

  it('OK sends the typed answer too', () => {
    const h = open('Translate');
    fireEvent.change(screen.getByRole('textbox', { name: 'Custom option' }), { target: { value: 'Latin' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(userTurns()).toEqual(['Translate → Latin']);
    expect(h.turns.calls).toHaveLength(1);
  });

  describe('Enter acts on the focused control', () => {
    const focusOn = (name: string): HTMLElement => {
      const control = screen.getByRole('button', { name });
      act(() => control.focus());
      return control;
    };

    it.each<{ name: string; typed?: string; control: string; sent: string[]; closed: boolean }>([
      { name: 'a choice reached by Tab', control: 'Deutsch', sent: ['Translate → Deutsch'], closed: false },
      { name: '"OK" after a typed answer', typed: 'Klingon', control: 'OK', sent: ['Translate → Klingon'], closed: false },
      { name: '"Cancel (Esc)"', control: 'Cancel (Esc)', sent: [], closed: true },
    ])('$name', ({ typed, control, sent, closed }) => {
      open('Translate');
      if (typed) fireEvent.change(screen.getByRole('textbox', { name: 'Custom option' }), { target: { value: typed } });
      const target = focusOn(control);

      fireEvent.keyDown(target, { key: 'Enter' });

      expect(userTurns()).toEqual(sent);
      if (closed) expect(question(TRANSLATE)).toBeNull();
    });

    it('the highlight follows the focus, and keys that move it move the focus along', () => {
      open('Translate');
      const panel = question(TRANSLATE) as HTMLElement;
      const litId = (): string | null => panel.getAttribute('aria-activedescendant');
      expect(document.getElementById(litId() ?? '')?.getAttribute('aria-label')).toBe('Русский');

      focusOn('Deutsch');
      expect(highlighted(TRANSLATE)).toBe('Deutsch');
      expect(screen.getByRole('button', { name: 'Deutsch' }).getAttribute('aria-current')).toBe('true');
      expect(screen.getByRole('button', { name: 'Русский' }).hasAttribute('aria-current')).toBe(false);
      expect(document.getElementById(litId() ?? '')?.getAttribute('aria-label')).toBe('Deutsch');

      fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'ArrowDown' });
      expect(document.activeElement?.getAttribute('aria-label')).toBe('Español');
      fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'i' });
      expect(document.activeElement?.getAttribute('aria-label')).toBe('Italiano');
      expect(highlighted(TRANSLATE)).toBe('Italiano');

      fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Enter' });
      expect(userTurns()).toEqual(['Translate → Italiano']);
    });
  });

  it('"Cancel (Esc)" closes, and picking the same action again closes too', () => {
    open('Translate');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel (Esc)' }));
    expect(question(TRANSLATE)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Translate' }));
    expect(question(TRANSLATE)).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Translate' }));
    expect(question(TRANSLATE)).toBeNull();
  });

  it('switching to another question starts it afresh', () => {
    open('Translate');
    fireEvent.keyDown(document.body, { key: 'ArrowDown' });
    fireEvent.click(screen.getByRole('button', { name: 'TL;DR' }));
    expect(question(TRANSLATE)).toBeNull();
    expect(highlighted(TLDR)).toBe('One sentence');
  });
});
