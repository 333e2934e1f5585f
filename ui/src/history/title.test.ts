import { describe, expect, it } from 'vitest';
import { deriveTitle, shortenText } from './title';
import type { ConversationTurn } from './types';

const u = (text: string): ConversationTurn => ({ role: 'user', text });
const a = (text: string): ConversationTurn => ({ role: 'assistant', text });
const question70 = 'How do I configure the reverse proxy so web socket upgrades pass thru?';

describe('deriveTitle', () => {
  it.each<[string, ConversationTurn[], string | null, string]>([
    ['empty thread, no key', [], null, 'Untitled'],
    ['empty thread, key R', [], 'R', 'Research'],
    ['Research answer heading', [u('Research'), a('\n## Market size 2025\nBody')], 'R', 'Research: Market size 2025'],
    ['Q&A uses the answer line', [u('Q&A'), a('> * - Likely questions')], 'Q', 'Q&A: Likely questions'],
    ['Research without answer yet', [u('Research')], 'R', 'Research'],
    ['Summarize keeps its button label', [u('Summarize'), a('# Heading')], 'V', 'Summary: Summarize'],
    ['option line after label', [u('TL;DR → 2–3 sentences'), a('Gist')], 'S', 'TL;DR: TL;DR → 2–3 sentences'],
    ['text equal to label gives label', [u('Translation'), a('')], 'T', 'Translation'],
    ['typed question of 70 chars', [u(question70)], null, 'How do I configure the reverse proxy so web socket…'],
    ['skips blank user turns', [u('   '), u('  What is  this?\n')], null, 'What is this?'],
    ['assistant only', [a('\n\n- First point\nmore')], null, 'First point'],
    ['only markup left', [u('### ')], null, 'Untitled'],
    ['unknown key acts as none', [u('Hello')], 'X', 'Hello'],
  ])('%s', (_name, thread, key, title) => {
    expect(deriveTitle(thread, key)).toBe(title);
  });

  it('cuts at 50 characters and drops the white space before the ellipsis', () => {
    // Character 50 is a blank: it must not end up before "…".
    const text = `${'a'.repeat(49)} bcdef`;
    expect(deriveTitle([u(text)], null)).toBe(`${'a'.repeat(49)}…`);
  });
});

describe('shortenText', () => {
  it.each<[string, number, string]>([
    ['  a \n\t b  ', 10, 'a b'],
    ['abcdef', 6, 'abcdef'],
    ['abcdefg', 6, 'abcdef…'],
    ['😀😀😀', 2, '😀😀…'],
  ])('%j to %i', (text, n, out) => {
    expect(shortenText(text, n)).toBe(out);
  });
});
