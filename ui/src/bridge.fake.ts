// A fake host for UI tests: answers commands with per-test handlers, records every call,
// and sends events through the page's real `deliver`, only while the page listens.

import {
  forgetAllListeners,
  type BridgeMessage,
  type BridgeReply,
  type CommandArgs,
  type CommandName,
  type CommandResult,
  type EventName,
} from './bridge';

export type FakeHandler<K extends CommandName> = (
  args: CommandArgs<K>,
) => CommandResult<K> | Promise<CommandResult<K>>;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridge {
  /** Answers `cmd` with `fn`; a thrown string (or Error) becomes the `{err}` reply. */
  handle<K extends CommandName>(cmd: K, fn: FakeHandler<K>): void;
  /** Every call in arrival order, including event_listen/event_unlisten. */
  readonly calls: readonly RecordedCall[];
  /** The arguments of each call to `cmd`, in order. */
  callsTo<K extends CommandName>(cmd: K): CommandArgs<K>[];
  /** Host ids currently registered for `event`. */
  listenerIds(event: string): number[];
  /** Sends an event as the host would: nothing happens unless the page listens to it. */
  emit<E extends EventName>(event: E, payload: unknown): void;
  /** Removes the fake message handler from the window. */
  uninstall(): void;
}

function toWire(value: unknown): unknown {
  return value === undefined ? null : JSON.parse(JSON.stringify(value));
}

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function installFakeBridge(): FakeBridge {
  forgetAllListeners();
  const calls: RecordedCall[] = [];
  const handlers = new Map<string, (args: Record<string, unknown>) => unknown>();
  const registered = new Map<number, string>();
  let nextId = 1;

  const fake: FakeBridge = {
    handle(cmd, fn) {
      handlers.set(cmd, fn as (args: Record<string, unknown>) => unknown);
    },
    calls,
    callsTo<K extends CommandName>(cmd: K) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args as CommandArgs<K>);
    },
    listenerIds(event) {
      return [...registered].filter(([, e]) => e === event).map(([id]) => id);
    },
    emit(event, payload) {
      if (fake.listenerIds(event).length === 0) return;
      window.__tolvaBridge?.deliver(event, toWire(payload));
    },
    uninstall() {
      delete window.webkit;
    },
  };

  fake.handle('event_listen', ({ event }) => {
    const id = nextId++;
    registered.set(id, event);
    return id;
  });
  fake.handle('event_unlisten', ({ event, id }) => {
    if (registered.get(id) !== event) throw `No listener ${id} for "${event}".`;
    registered.delete(id);
    return null;
  });

  async function postMessage(message: BridgeMessage): Promise<BridgeReply> {
    const args = (toWire(message.args ?? {}) ?? {}) as Record<string, unknown>;
    calls.push({ cmd: message.cmd, args });
    // Let the caller's synchronous code finish first, as a real reply would.
    await Promise.resolve();
    const handler = handlers.get(message.cmd);
    if (!handler) return { err: `The fake host has no handler for "${message.cmd}".` };
    try {
      return { ok: toWire(await handler(args)) };
    } catch (e) {
      return { err: errText(e) };
    }
  }

  window.webkit = { messageHandlers: { tolva: { postMessage } } };
  return fake;
}

/** Answers the credential commands from `secrets`, as the host's store would (blank deletes). */
export function keepSecretsIn(fake: FakeBridge, secrets: Map<string, string>): void {
  fake.handle('get_secret', ({ name }) => secrets.get(name) ?? null);
  fake.handle('set_secret', ({ name, value }) => {
    if (value === '') secrets.delete(name);
    else secrets.set(name, value);
    return null;
  });
  fake.handle('delete_secret', ({ name }) => {
    secrets.delete(name);
    return null;
  });
}
