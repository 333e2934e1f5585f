// Scripts the tests run inside the app's pages through WebDriver's execute/async.

// Records "image-captured" payloads in the main page, next to the page's own handlers.
export const RECORD_CAPTURES = `
  const done = arguments[arguments.length - 1];
  window.__captured = [];
  const bridge = window.__tolvaBridge;
  const deliver = bridge.deliver.bind(bridge);
  bridge.deliver = (event, payload) => {
    if (event === 'image-captured') window.__captured.push(payload);
    deliver(event, payload);
  };
  window.webkit.messageHandlers.tolva.postMessage({ cmd: 'event_listen', args: { event: 'image-captured' } }).then(done);
`;
