import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  config,
  httpFetch,
  invoke,
  listen,
  type BridgeMessage,
  type HttpRequest,
  type HttpResponse,
  type TolvaConfig,
} from './bridge';
import { installFakeBridge, type FakeBridge } from './bridge.fake';

function installRawHandler(postMessage: (m: BridgeMessage) => Promise<unknown>) {
  const spy = vi.fn(postMessage);
  window.webkit = { messageHandlers: { tolva: { postMessage: spy } } };
  return spy;
}

afterEach(() => {
  delete window.webkit;
});

describe('invoke', () => {
  it('posts the command name and its arguments object', async () => {
    const post = installRawHandler(async () => ({ ok: null }));
    await invoke('set_secret', { name: 'groqApiKey', value: 'gsk-1' });
    await invoke('quit_app');
    expect(post.mock.calls.map(([m]) => m)).toEqual([
      { cmd: 'set_secret', args: { name: 'groqApiKey', value: 'gsk-1' } },
      { cmd: 'quit_app', args: {} },
    ]);
  });

  it.each([
    ['a string', { ok: 'c2VjcmV0' }, 'c2VjcmV0'],
    ['null', { ok: null }, null],
    ['false', { ok: false }, false],
    ['zero', { ok: 0 }, 0],
    ['an empty string', { ok: '' }, ''],
    ['an object', { ok: { token: 't', email: 'a@b.c', name: null } }, { token: 't', email: 'a@b.c', name: null }],
  ])('resolves with ok when it is %s', async (_label, reply, expected) => {
    installRawHandler(async () => reply);
    await expect(invoke('get_secret', { name: 'anthropicApiKey' })).resolves.toEqual(expected);
  });

  it('refuses arguments nesting deeper than the host accepts, without posting them', async () => {
    const post = installRawHandler(async () => ({ ok: null }));
    const nested = (levels: number) => {
      let value: unknown = [];
      for (let i = 1; i < levels; i++) value = [value];
      return value;
    };
    const tooDeep = 'Malformed bridge message: it nests deeper than 64 levels.';
    for (const levels of [63, 200_000]) {
      const args = { deep: nested(levels), name: 'anthropicApiKey' } as unknown as { name: string };
      await expect(invoke('get_secret', args)).rejects.toBe(tooDeep);
    }
    const cyclic: Record<string, unknown> = { name: 'anthropicApiKey' };
    cyclic.self = cyclic;
    await expect(invoke('get_secret', cyclic as { name: string })).rejects.toBe(tooDeep);
    expect(post).not.toHaveBeenCalled();

    // The message and its arguments are two of the 64 levels.
    await invoke('get_secret', { deep: nested(62), name: 'anthropicApiKey' } as unknown as { name: string });
    expect(post).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Couldn't sign in with Google. Please try again."],
    ['Only http, https and mailto links can be opened.'],
    [''],
  ])('rejects with the host text itself: %j', async (text) => {
    installRawHandler(async () => ({ err: text }));
    const failure = await invoke('start_google_login').then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(failure).toBe(text);
  });

  it.each([
    ['null', null],
    ['a bare string', 'ok'],
    ['an empty object', {}],
  ])('rejects on an unreadable reply (%s)', async (_label, reply) => {
    installRawHandler(async () => reply);
    await expect(invoke('hide_overlay')).rejects.toBe(
      'The host sent an unreadable reply to "hide_overlay".',
    );
  });

  it('rejects with the message when postMessage itself fails', async () => {
    installRawHandler(async () => {
      throw new Error('Handler not registered with reply.');
    });
    await expect(invoke('show_overlay')).rejects.toBe('Handler not registered with reply.');
  });

  it.each([
    ['no webkit object', undefined],
    ['no message handlers', {}],
    ['no tolva handler', { messageHandlers: {} }],
  ])('rejects clearly when there is %s', async (_label, webkit) => {
    window.webkit = webkit;
    await expect(invoke('show_overlay')).rejects.toBe(
      'Cannot run "show_overlay": the host bridge is not available in this page.',
    );
  });
});

describe('listen', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFakeBridge();
  });

  it('defines the deliver entry point on the window', () => {
    expect(typeof window.__tolvaBridge?.deliver).toBe('function');
  });

  it('registers with the host once per event and drops the id with the last handler', async () => {
    const seen: string[] = [];
    const offA = await listen<string>('image-captured', (p) => seen.push(`a:${p}`));
    const offB = await listen<string>('image-captured', (p) => seen.push(`b:${p}`));
    expect(fake.callsTo('event_listen')).toEqual([{ event: 'image-captured' }]);
    const [id] = fake.listenerIds('image-captured');

    fake.emit('image-captured', 'one');
    offA();
    fake.emit('image-captured', 'two');
    await Promise.resolve();
    expect(fake.callsTo('event_unlisten')).toEqual([]);

    offB();
    await vi.waitFor(() =>
      expect(fake.callsTo('event_unlisten')).toEqual([{ event: 'image-captured', id }]),
    );
    expect(fake.listenerIds('image-captured')).toEqual([]);
    fake.emit('image-captured', 'three');
    expect(seen).toEqual(['a:one', 'b:one', 'b:two']);

    // A later handler registers afresh with a new host id.
    await listen('image-captured', () => undefined);
    expect(fake.callsTo('event_listen')).toHaveLength(2);
    expect(fake.listenerIds('image-captured')).not.toContain(id);
    expect(fake.listenerIds('image-captured')).toHaveLength(1);
  });

  it('shares one registration between handlers that listen at the same time', async () => {
    const [offA, offB] = await Promise.all([
      listen('open-settings', () => undefined),
      listen('open-settings', () => undefined),
    ]);
    expect(fake.callsTo('event_listen')).toHaveLength(1);
    offA();
    offB();
    await vi.waitFor(() => expect(fake.callsTo('event_unlisten')).toHaveLength(1));
  });

  it('keeps separate host ids for separate events', async () => {
    const offCaptured = await listen('image-captured', () => undefined);
    const settings = vi.fn();
    await listen('open-settings', settings);

    offCaptured();
    await vi.waitFor(() => expect(fake.callsTo('event_unlisten')).toHaveLength(1));
    expect(fake.callsTo('event_unlisten')[0]?.event).toBe('image-captured');
    fake.emit('open-settings', null);
    expect(settings).toHaveBeenCalledWith(null);
  });

  it('removes only its own handler, once, even for the same function', async () => {
    const seen: string[] = [];
    const handler = (p: unknown): void => {
      seen.push(String(p));
    };
    const off1 = await listen('overlay-frame', handler);
    await listen('overlay-frame', handler);

    off1();
    off1();
    await Promise.resolve();
    fake.emit('overlay-frame', 'frame');

    expect(seen).toEqual(['frame']);
    expect(fake.callsTo('event_unlisten')).toEqual([]);
  });

  it('calls handlers in registration order; a throwing one does not stop the rest', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const order: string[] = [];
    const failure = new Error('bad payload');
    await listen('window-resized', () => order.push('first'));
    await listen('window-resized', () => {
      order.push('second');
      throw failure;
    });
    await listen('window-resized', (size) => order.push(`third:${JSON.stringify(size)}`));

    fake.emit('window-resized', { width: 900, height: 720 });

    expect(order).toEqual(['first', 'second', 'third:{"width":900,"height":720}']);
    expect(errors).toHaveBeenCalledWith('[Tolva] window-resized handler failed:', failure);
  });

  it('does not call a handler removed earlier in the same delivery', async () => {
    const later = vi.fn();
    let offLater: () => void = () => undefined;
    await listen('image-captured', () => offLater());
    offLater = await listen('image-captured', later);

    fake.emit('image-captured', 'x');

    expect(later).not.toHaveBeenCalled();
  });

  it('rejects with the host text when registration fails, and retries next time', async () => {
    fake.handle('event_listen', () => {
      throw 'Unknown event.';
    });
    const handler = vi.fn();
    await expect(listen('open-settings', handler)).rejects.toBe('Unknown event.');

    let next = 40;
    fake.handle('event_listen', () => next++);
    await listen('open-settings', handler);
    expect(fake.callsTo('event_listen')).toHaveLength(2);
    window.__tolvaBridge?.deliver('open-settings', null);
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe('httpFetch', () => {
  const request: HttpRequest = {
    method: 'POST',
    url: 'https://api.example.test/v1/messages',
    headers: [['content-type', 'application/json']],
    body: '{"q":1}',
  };
  const response: HttpResponse = {
    status: 200,
    statusText: 'OK',
    url: request.url,
    headers: [['content-type', 'application/json']],
    body: '{"a":2}',
  };

  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFakeBridge();
  });

  // A host whose requests stay open until cancelled, as a slow server would.
  function installPendingHost(): void {
    const pending = new Map<number, (reason: string) => void>();
    fake.handle('http_fetch', ({ requestId }) => {
      return new Promise<HttpResponse>((_resolve, reject) => pending.set(requestId, reject));
    });
    fake.handle('http_cancel', ({ requestId }) => {
      pending.get(requestId)?.('Request cancelled');
      return null;
    });
  }

  it('asks the host for a public-only request when told to', async () => {
    fake.handle('http_fetch', () => response);
    await httpFetch({ ...request, publicOnly: true });
    expect(fake.callsTo('http_fetch')[0]?.publicOnly).toBe(true);
  });

  it('sends the request with a u32 request id and resolves with the response', async () => {
    fake.handle('http_fetch', () => response);
    await expect(httpFetch(request)).resolves.toEqual(response);
    await httpFetch(request);

    const [first, second] = fake.callsTo('http_fetch');
    expect(first).toMatchObject(request);
    // The host takes the flag on every request; unless asked, any address may be reached.
    expect(first?.publicOnly).toBe(false);
    expect(Number.isInteger(first?.requestId)).toBe(true);
    expect(first?.requestId).toBeGreaterThanOrEqual(1);
    expect(first?.requestId).toBeLessThan(2 ** 32);
    expect(second?.requestId).not.toBe(first?.requestId);
  });

  it('cancels the same request id on abort and rejects with "Request cancelled"', async () => {
    installPendingHost();
    const controller = new AbortController();
    const other = httpFetch(request);
    const pending = httpFetch(request, controller.signal);
    await vi.waitFor(() => expect(fake.callsTo('http_fetch')).toHaveLength(2));

    controller.abort();

    await expect(pending).rejects.toBe('Request cancelled');
    await vi.waitFor(() => expect(fake.callsTo('http_cancel')).toHaveLength(1));
    expect(fake.callsTo('http_cancel')[0]?.requestId).toBe(fake.callsTo('http_fetch')[1]?.requestId);
    // The other request is untouched.
    const otherState = await Promise.race([other.then(() => 'settled', () => 'settled'), 'open']);
    expect(otherState).toBe('open');
  });

  it('does not call the host for an already aborted signal', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(httpFetch(request, controller.signal)).rejects.toBe('Request cancelled');
    expect(fake.calls).toEqual([]);
  });

  it('does not cancel a request that already finished', async () => {
    fake.handle('http_fetch', () => response);
    const controller = new AbortController();
    await httpFetch(request, controller.signal);
    controller.abort();
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsTo('http_cancel')).toEqual([]);
  });

  it('rejects with the host text on failure', async () => {
    fake.handle('http_fetch', () => {
      throw 'Only HTTPS addresses can be fetched.';
    });
    await expect(httpFetch({ ...request, url: 'http://x.test/' })).rejects.toBe(
      'Only HTTPS addresses can be fetched.',
    );
  });
});

describe('config', () => {
  afterEach(() => {
    delete window.__TOLVA_CONFIG__;
  });

  const defaults: TolvaConfig = {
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
  const full: TolvaConfig = {
    version: '0.1.0',
    window: 'overlay',
    platform: 'linux',
    anthropicBaseUrl: 'https://anthropic.test',
    groqBaseUrl: 'https://groq.test',
    backendBaseUrl: 'https://backend.test',
    supadataBaseUrl: 'https://supadata.test',
    jinaBaseUrl: 'https://jina.test',
    accountServerSaved: 'https://accounts.example.com',
    accountServerDefault: 'https://api.zenlark.invalid',
    accountServerOverridden: true,
  };

  it.each<[string, unknown, TolvaConfig]>([
    ['absent', undefined, defaults],
    ['not an object', 'main', defaults],
    ['complete', full, full],
    [
      'partly malformed',
      {
        version: 3,
        window: 'sidebar',
        platform: 'Linux',
        groqBaseUrl: 'https://groq.test',
        jinaBaseUrl: null,
        accountServerOverridden: 'yes',
      },
      { ...defaults, groqBaseUrl: 'https://groq.test' },
    ],
  ])('reads a config that is %s', (_label, raw, expected) => {
    window.__TOLVA_CONFIG__ = raw;
    expect(config()).toEqual(expected);
  });
});
