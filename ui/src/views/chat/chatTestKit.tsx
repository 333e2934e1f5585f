// Test helpers for the chat view: the real session controller with scripted outside
// parts (conversation turns and link reads that the test releases step by step), the
// fake host for the clipboard, and the window's key router with the main key handler.

import { act, render, type RenderResult } from '@testing-library/react';
import { vi, type Mock } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../bridge.fake';
import type { ConversationTurnInput } from '../../engine/conversationTurn';
import { createSessionController, type SessionController, type SessionDeps } from '../../engine/session/controller';
import { KeyRouterProvider, useKeyLayer } from '../shell/KeyRouterContext';
import { KEY_ORDER } from '../shell/keyRouter';
import { handleMainKey } from '../shell/mainKeys';
import { ChatView } from './ChatView';

export const IMAGE = '/9j/CAPTURE';
export const LINK = 'https://example.com/article';
export const SHORTCUT = 'Ctrl+Shift+B';

function aborted(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

interface Pending<T> {
  resolve(value: T): void;
  reject(error: unknown): void;
}

/** Conversation turns that stay open until the test streams, finishes or fails them. */
export class ScriptedTurns {
  readonly calls: ConversationTurnInput[] = [];
  private pending: Pending<string> | null = null;

  readonly runTurn = (input: ConversationTurnInput): Promise<string> => {
    this.calls.push(input);
    return new Promise<string>((resolve, reject) => {
      this.pending = { resolve, reject };
      input.signal.addEventListener('abort', () => reject(aborted()));
    });
  };

  private get input(): ConversationTurnInput {
    const input = this.calls[this.calls.length - 1];
    if (!input) throw new Error('no conversation turn has started');
    return input;
  }

  /** The answer so far, as the client reports each piece. */
  stream(soFar: string): void {
    act(() => this.input.onDelta?.(soFar.slice(-1), soFar));
  }

  search(query: string): void {
    act(() => this.input.onSearch?.(query));
  }

  fetch(url: string, reason: string): void {
    act(() => this.input.onFetch?.(url, reason));
  }

  async finish(text: string): Promise<void> {
    this.stream(text);
    await act(async () => this.pending?.resolve(text));
  }

  async fail(error: unknown): Promise<void> {
    await act(async () => this.pending?.reject(error));
  }
}

/** Link reads that wait for the test. */
export class HeldLinks {
  readonly reads: string[] = [];
  private pending: Pending<string> | null = null;

  readonly readLink = (url: string, signal: AbortSignal): Promise<string> => {
    this.reads.push(url);
    return new Promise<string>((resolve, reject) => {
      this.pending = { resolve, reject };
      signal.addEventListener('abort', () => reject(aborted()));
    });
  };

  async deliver(text: string): Promise<void> {
    await act(async () => this.pending?.resolve(text));
  }
}

export interface ChatHarness extends RenderResult {
  controller: SessionController;
  bridge: FakeBridge;
  turns: ScriptedTurns;
  links: HeldLinks;
  onCapture: Mock<() => void>;
  openUrl: Mock<(url: string) => Promise<void>>;
}

export interface ChatSetup {
  deps?: Partial<SessionDeps>;
  /** Replaces controller operations, e.g. with spies. */
  wrap?: (controller: SessionController) => SessionController;
}

function MainKeys({ controller }: { controller: SessionController }) {
  useKeyLayer(KEY_ORDER.main, (e) => handleMainKey(e, controller));
  return null;
}

export function renderChat({ deps = {}, wrap = (c) => c }: ChatSetup = {}): ChatHarness {
  const bridge = installFakeBridge();
  bridge.handle('copy_to_clipboard', () => null);
  const turns = new ScriptedTurns();
  const links = new HeldLinks();
  const openUrl = vi.fn<(url: string) => Promise<void>>(async () => undefined);
  const onCapture = vi.fn<() => void>();
  let ids = 0;
  const controller = wrap(
    createSessionController({
      shell: { refresh: () => undefined, markCopied: () => undefined },
      access: () => ({ mode: 'byok', apiKey: 'sk-test' }),
      anthropicBaseUrl: () => 'https://anthropic.invalid',
      // Each streamed piece is drawn at once, so tests see every step.
      nextFrame: (run) => {
        run();
        return () => undefined;
      },
      settings: () => ({
        hotkey: SHORTCUT,
        defaultModel: 'claude-sonnet-4-6',
        language: 'English',
        autoDetectContent: false,
      }),
      readLink: links.readLink,
      runTurn: turns.runTurn,
      detect: async () => ({ url: null, contentType: 'other' }),
      title: async () => null,
      save: async () => undefined,
      newId: () => `c_${++ids}`,
      now: () => 1000,
      openUrl,
      ...deps,
    }),
  );
  const result = render(
    <KeyRouterProvider>
      <MainKeys controller={controller} />
      <ChatView controller={controller} shortcut={SHORTCUT} onCapture={onCapture} />
    </KeyRouterProvider>,
  );
  return { ...result, controller, bridge, turns, links, onCapture, openUrl };
}

/** A new capture arrives from the host. */
export function capture(h: ChatHarness, image = IMAGE): void {
  act(() => h.controller.startNewCapture(image));
}
