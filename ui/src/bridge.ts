// Typed access to the host: commands (page → host) and events (host → page) over the
// `tolva` script message handler. Wire format: host/src/bridge/PROTOCOL.md.

export interface LoginResult {
  token: string;
  email: string;
  name: string | null;
}

export type ResizeDirection =
  | 'North'
  | 'South'
  | 'East'
  | 'West'
  | 'NorthEast'
  | 'NorthWest'
  | 'SouthEast'
  | 'SouthWest';

export type HeaderList = [string, string][];

export interface HttpRequest {
  method: string;
  url: string;
  headers: HeaderList;
  body: string | null;
  /** Connect only to public internet addresses (default false); see LOCAL_ADDRESS_REFUSED. */
  publicOnly?: boolean;
}

export interface HttpResponse {
  status: number;
  statusText: string;
  url: string;
  headers: HeaderList;
  body: string;
}

export interface WindowSize {
  width: number;
  height: number;
}

type NoArgs = undefined;

interface Command<A, R> {
  args: A;
  result: R;
}

/** Every command the host accepts, with its arguments and result. */
export interface Commands {
  show_overlay: Command<NoArgs, null>;
  hide_overlay: Command<NoArgs, null>;
  get_overlay_image: Command<NoArgs, string | null>;
  get_overlay_scale: Command<NoArgs, number | null>;
  overlay_frame_ready: Command<{ frame: number }, null>;
  finish_capture: Command<{ x: number; y: number; w: number; h: number }, null>;
  copy_to_clipboard: Command<{ text: string }, null>;
  start_audio_capture: Command<NoArgs, null>;
  stop_audio_capture: Command<NoArgs, string>;
  update_hotkey: Command<{ hotkey: string }, null>;
  set_hotkey_enabled: Command<{ enabled: boolean }, null>;
  hotkey_needs_desktop_binding: Command<NoArgs, boolean>;
  get_secret: Command<{ name: string }, string | null>;
  set_secret: Command<{ name: string; value: string }, null>;
  delete_secret: Command<{ name: string }, null>;
  start_google_login: Command<NoArgs, LoginResult>;
  /** Stores the account server ("" for the build's default); the host then reloads the windows. */
  set_account_server: Command<{ address: string }, string>;
  quit_app: Command<NoArgs, null>;

  window_minimize: Command<NoArgs, null>;
  window_toggle_maximize: Command<NoArgs, null>;
  window_is_maximized: Command<NoArgs, boolean>;
  window_close: Command<NoArgs, null>;
  window_start_drag: Command<NoArgs, null>;
  window_start_resize_drag: Command<{ direction: ResizeDirection }, null>;
  event_listen: Command<{ event: string }, number>;
  event_unlisten: Command<{ event: string; id: number }, null>;
  open_url: Command<{ url: string }, null>;
  autostart_enable: Command<NoArgs, null>;
  autostart_disable: Command<NoArgs, null>;
  autostart_is_enabled: Command<NoArgs, boolean>;
  http_fetch: Command<HttpRequest & { requestId: number; publicOnly: boolean }, HttpResponse>;
  http_cancel: Command<{ requestId: number }, null>;
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];

/** Argument list of `invoke`: commands without arguments take none. */
export type InvokeArgs<K extends CommandName> = [CommandArgs<K>] extends [NoArgs]
  ? []
  : [args: CommandArgs<K>];

/** Events the host sends, with the payload it documents (not checked on arrival). */
export interface HostEvents {
  'overlay-frame': string;
  'image-captured': string;
  'capture-failed': string;
  'open-settings': null;
  'window-resized': WindowSize;
}

export type EventName = keyof HostEvents;

export interface BridgeMessage {
  cmd: string;
  args: Record<string, unknown>;
}

export type BridgeReply = { ok: unknown } | { err: string };

export interface MessageHandler {
  postMessage(message: BridgeMessage): Promise<unknown>;
}

/** The desktop the host was built for; texts that name the system depend on it. */
export type HostPlatform = 'windows' | 'linux';

export interface TolvaConfig {
  version: string;
  window: 'main' | 'overlay';
  platform: HostPlatform;
  anthropicBaseUrl: string;
  groqBaseUrl: string;
  backendBaseUrl: string;
  supadataBaseUrl: string;
  jinaBaseUrl: string;
  /** The account server the user saved ("" when none); backendBaseUrl is the one in force. */
  accountServerSaved: string;
  /** The build's own account server, used while nothing is saved. */
  accountServerDefault: string;
  /** TOLVA_BACKEND_BASE_URL is set and wins over the saved address. */
  accountServerOverridden: boolean;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tolva?: MessageHandler } };
    __tolvaBridge?: { deliver(event: string, payload: unknown): void };
    __TOLVA_CONFIG__?: unknown;
  }
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// The host refuses messages whose arrays and objects nest deeper than this (the message
// itself is one level). WebKit drops a message too deep for it to copy without ever
// settling the call, so such arguments are refused here, with the host's sentence.
const MAX_MESSAGE_DEPTH = 64;
const TOO_DEEP = `Malformed bridge message: it nests deeper than ${MAX_MESSAGE_DEPTH} levels.`;

// Whether `value` nests deeper than `limit`, walked without recursion so that no value
// can exhaust the stack; a cycle counts as too deep.
function nestsDeeperThan(value: unknown, limit: number): boolean {
  const pending: Array<[unknown, number]> = [[value, 1]];
  for (let next = pending.pop(); next; next = pending.pop()) {
    const [item, depth] = next;
    if (typeof item !== 'object' || item === null) continue;
    if (depth > limit) return true;
    for (const member of Object.values(item)) pending.push([member, depth + 1]);
  }
  return false;
}

/**
 * Calls a host command. Resolves with the reply's `ok` value; rejects with the host's
 * error text itself (a string), so views can show it as it is.
 */
export async function invoke<K extends CommandName>(
  cmd: K,
  ...rest: InvokeArgs<K>
): Promise<CommandResult<K>> {
  const handler = window.webkit?.messageHandlers?.tolva;
  if (!handler) {
    throw `Cannot run "${cmd}": the host bridge is not available in this page.`;
  }
  const args = (rest[0] ?? {}) as Record<string, unknown>;
  if (nestsDeeperThan(args, MAX_MESSAGE_DEPTH - 1)) throw TOO_DEEP;
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (e) {
    throw errorText(e);
  }
  if (typeof reply === 'object' && reply !== null) {
    if ('err' in reply) throw errorText(reply.err);
    if ('ok' in reply) return reply.ok as CommandResult<K>;
  }
  throw `The host sent an unreadable reply to "${cmd}".`;
}

// ---- events ----

interface HandlerRecord {
  handler: (payload: unknown) => void;
  active: boolean;
}

interface EventEntry {
  records: HandlerRecord[];
  // Host listener id for this event; null while no local handler is registered.
  registration: Promise<number> | null;
}

let entries = new Map<string, EventEntry>();

function deliver(event: string, payload: unknown): void {
  const entry = entries.get(event);
  if (!entry) return;
  // A snapshot, so handlers added or removed during delivery don't shift the others.
  for (const record of [...entry.records]) {
    if (!record.active) continue;
    try {
      record.handler(payload);
    } catch (e) {
      console.error(`[Tolva] ${event} handler failed:`, e);
    }
  }
}

window.__tolvaBridge = { deliver };

function dropRegistration(event: string, registration: Promise<number>): void {
  registration
    .then((id) => invoke('event_unlisten', { event, id }))
    .catch((e: unknown) => console.error('[Tolva] event_unlisten failed:', e));
}

/**
 * Calls `handler` for every `event` the host delivers to this window. The host is asked
 * to send the event only while at least one local handler exists. Resolves with the
 * function that removes this handler.
 */
export async function listen<T = unknown>(
  event: EventName,
  handler: (payload: T) => void,
): Promise<() => void> {
  let entry = entries.get(event);
  if (!entry) {
    entry = { records: [], registration: null };
    entries.set(event, entry);
  }
  const record: HandlerRecord = { handler: handler as (payload: unknown) => void, active: true };
  entry.records.push(record);
  const registration = (entry.registration ??= invoke('event_listen', { event }));
  const owner = entry;

  const remove = (): boolean => {
    if (!record.active) return false;
    record.active = false;
    owner.records = owner.records.filter((r) => r !== record);
    return owner.records.length === 0 && entries.get(event) === owner;
  };

  try {
    await registration;
  } catch (e) {
    remove();
    if (owner.registration === registration) owner.registration = null;
    throw errorText(e);
  }

  return () => {
    if (!remove()) return;
    const current = owner.registration;
    owner.registration = null;
    if (current) dropRegistration(event, current);
  };
}

/**
 * Forgets every local handler and host id without telling the host. Only for a page whose
 * host connection was replaced, as tests do when they install a fresh fake host.
 */
export function forgetAllListeners(): void {
  for (const entry of entries.values()) {
    for (const record of entry.records) record.active = false;
  }
  entries = new Map();
}

// ---- shell operations ----

export const appWindow = {
  minimize: (): Promise<null> => invoke('window_minimize'),
  toggleMaximize: (): Promise<null> => invoke('window_toggle_maximize'),
  isMaximized: (): Promise<boolean> => invoke('window_is_maximized'),
  close: (): Promise<null> => invoke('window_close'),
  /** Moves the window with the pointer; call from the primary button's mousedown. */
  startDragging: (): Promise<null> => invoke('window_start_drag'),
  startResizeDragging: (direction: ResizeDirection): Promise<null> =>
    invoke('window_start_resize_drag', { direction }),
  onResized: (handler: (size: WindowSize) => void): Promise<() => void> =>
    listen<WindowSize>('window-resized', handler),
};

export function openUrl(url: string): Promise<null> {
  return invoke('open_url', { url });
}

export const autostart = {
  enable: (): Promise<null> => invoke('autostart_enable'),
  disable: (): Promise<null> => invoke('autostart_disable'),
  isEnabled: (): Promise<boolean> => invoke('autostart_is_enabled'),
};

export const REQUEST_CANCELLED = 'Request cancelled';
/** The host's failure of a public-only request that would reach this computer or its network. */
export const LOCAL_ADDRESS_REFUSED =
  'This address is on this computer or its local network, which the assistant may not reach.';

const U32_LIMIT = 0x1_0000_0000;
// Random start so the two windows' pages are unlikely to pick the same ids.
let nextRequestId = 1 + Math.floor(Math.random() * 0x7fff_ffff);

function freshRequestId(): number {
  const id = nextRequestId;
  nextRequestId = (nextRequestId + 1) % U32_LIMIT || 1;
  return id;
}

/**
 * Performs an HTTPS request through the host. Aborting `signal` cancels the host's
 * request and rejects at once with "Request cancelled".
 */
export function httpFetch(request: HttpRequest, signal?: AbortSignal): Promise<HttpResponse> {
  if (signal?.aborted) return Promise.reject(REQUEST_CANCELLED);
  const requestId = freshRequestId();
  return new Promise<HttpResponse>((resolve, reject) => {
    let settled = false;
    const onAbort = (): void => {
      if (settled) return;
      settled = true;
      invoke('http_cancel', { requestId }).catch((e: unknown) =>
        console.error('[Tolva] http_cancel failed:', e),
      );
      reject(REQUEST_CANCELLED);
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    invoke('http_fetch', { requestId, ...request, publicOnly: request.publicOnly ?? false }).then(
      (response) => {
        if (settled) return;
        settled = true;
        signal?.removeEventListener('abort', onAbort);
        resolve(response);
      },
      (e: unknown) => {
        if (settled) return;
        settled = true;
        signal?.removeEventListener('abort', onAbort);
        reject(e);
      },
    );
  });
}

// ---- configuration ----

const DEFAULT_CONFIG: TolvaConfig = {
  version: '0.0.0',
  window: 'main',
  platform: 'windows',
  anthropicBaseUrl: '',
  groqBaseUrl: '',
  backendBaseUrl: '',
  supadataBaseUrl: '',
  jinaBaseUrl: '',
  accountServerSaved: '',
  accountServerDefault: '',
  accountServerOverridden: false,
};

const STRING_KEYS = [
  'version',
  'anthropicBaseUrl',
  'groqBaseUrl',
  'backendBaseUrl',
  'supadataBaseUrl',
  'jinaBaseUrl',
  'accountServerSaved',
  'accountServerDefault',
] as const;

/**
 * The settings the host put into the page before it loaded. Missing or malformed fields
 * (as in tests) fall back to defaults: base URLs then are empty, never a real service.
 */
export function config(): TolvaConfig {
  const raw = window.__TOLVA_CONFIG__;
  const result: TolvaConfig = { ...DEFAULT_CONFIG };
  if (typeof raw !== 'object' || raw === null) return result;
  const fields = raw as Record<string, unknown>;
  for (const key of STRING_KEYS) {
    const value = fields[key];
    if (typeof value === 'string') result[key] = value;
  }
  if (fields.window === 'overlay') result.window = 'overlay';
  if (fields.platform === 'linux') result.platform = 'linux';
  if (fields.accountServerOverridden === true) result.accountServerOverridden = true;
  return result;
}
