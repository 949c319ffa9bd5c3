// The page bridge: injected into the top frame of every page before the
// page's own scripts run. Pages reach it as `window.__TAMBERLYN__`:
//
//   invoke(cmd, args)             -> Promise: args is an object (sent as JSON)
//                                    or a Uint8Array / ArrayBuffer (sent as raw
//                                    bytes). Resolves with the decoded JSON
//                                    answer, or an ArrayBuffer for raw answers;
//                                    rejects with the error text (a string).
//   convertFileSrc(path, protocol) -> the URL of `path` on the program's scheme
//                                    `protocol` ("shot"): shot://localhost/<path>
//   listen(event, handler)        -> Promise resolved once the subscription is
//                                    accepted; `handler` then receives
//                                    { event, payload } for every event of that
//                                    name sent to this window. Rejects with the
//                                    error text when the window may not listen.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TAMBERLYN__')) return;

  const CALL_BASE = 'tamberlyn-call://call/';
  const handlers = new Map();

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function invoke(cmd, args) {
    let body;
    let kind;
    if (args instanceof ArrayBuffer) {
      body = args;
      kind = 'raw';
    } else if (ArrayBuffer.isView(args)) {
      body = args;
      kind = 'raw';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      kind = 'json';
    }
    return fetch(CALL_BASE + encodeURIComponent(String(cmd)), {
      method: 'POST',
      body,
      cache: 'no-store',
      headers: {
        'Content-Type': kind === 'raw' ? 'application/octet-stream' : 'application/json',
        'X-Tamberlyn-Body': kind,
      },
    })
      .then(async (response) => {
        if (!response.ok) throw await response.text();
        const type = response.headers.get('Content-Type') || '';
        if (type.startsWith('application/json')) return JSON.parse(await response.text());
        return response.arrayBuffer();
      })
      .catch((e) => {
        throw errorText(e);
      });
  }

  function convertFileSrc(path, protocol) {
    return `${protocol || 'shot'}://localhost/${encodeURIComponent(String(path))}`;
  }

  function listen(event, handler) {
    const name = String(event);
    return invoke('listen', { event: name }).then(() => {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(handler);
    });
  }

  // Called by the program with the event's name and its payload as JSON text.
  function dispatch(event, payloadJson) {
    const list = handlers.get(event);
    if (!list) return;
    const payload = JSON.parse(payloadJson);
    for (const handler of list.slice()) {
      try {
        handler({ event, payload });
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  const bridge = Object.freeze({ invoke, convertFileSrc, listen });
  Object.defineProperty(window, '__TAMBERLYN__', { value: bridge, enumerable: false });
  Object.defineProperty(window, '__TAMBERLYN_DISPATCH__', { value: dispatch, enumerable: false });
})();
