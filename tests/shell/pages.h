// Pages for the desktop test of the shell, served by the test's own page
// lookup (never part of the program's page store). Each scenario reports
// what it saw with the command "report".
#pragma once

namespace shell_test {

// The one page every scenario loads. `first.js` is a classic script and `scenario.js` is a module,
// which runs later, so the first records the bridge's state before any module code exists. The
// module then picks its scenario from the `name` query parameter.
inline constexpr const char* kScenarioHtml = R"html(<!doctype html>
<meta charset="utf-8">
<title>scenario</title>
<script src="/first.js"></script>
<script type="module" src="/scenario.js"></script>
<body><p>scenario</p></body>
)html";

// The first script of the page: sees what was injected before the page.
inline constexpr const char* kFirstJs = R"js(
window.bridgeAtFirstScript = typeof window.__TAMBERLYN__;
)js";

// Imported by `scenario.js`, so the roundtrip scenario can report this string as `module` and show
// that a module import from the program's origin worked.
inline constexpr const char* kHelperJs = R"js(
export const helper = 'module loaded';
)js";

// Runs in a sandboxed frame (an opaque origin, no bridge): a call with the
// bridge's headers, and a plain POST that needs no CORS permission.
inline constexpr const char* kFrameJs = R"js(
const send = (what) => parent.postMessage(what, '*');
send({ bridge: typeof window.__TAMBERLYN__ });
fetch('tamberlyn-call://call/echo', { method: 'POST', headers: { 'X-Tamberlyn-Body': 'json' }, body: '{}' })
  .then(async (r) => ({ status: r.status, text: await r.text() }), (e) => ({ error: String(e) }))
  .then((cors) => fetch('tamberlyn-call://call/echo', { method: 'POST', mode: 'no-cors', body: '{}' })
    .then((r) => send({ cors, plain: r.type }), (e) => send({ cors, plain: String(e) })));
)js";

// Runs the scenario named in the query and reports its result, or the error's stack under
// `crashed`, through `invoke('report')`. `call()` sends raw fetches to the call scheme with an
// optional body-kind header, as GET only for kind `GET`, and turns network errors into `{ error
// }`. `rejected()` turns a promise into `{ resolved }` or `{ rejected }`, so refusals are reported
// rather than thrown. `until()` polls every 100 ms at most 600 times. `sizes` sends exactly `1 <<
// 20` bytes and one byte more, the two sides of the limit.
inline constexpr const char* kScenarioJs = R"js(
import { helper } from '/helper.js';

const t = window.__TAMBERLYN__;
const name = new URLSearchParams(location.search).get('name');
const rejected = (p) => p.then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));
// Waits until `done()` holds, or a minute has passed (the test then sees why).
const until = async (done) => {
  for (let i = 0; i < 600 && !done(); i++) await pause(100);
};
const report = (what) => t.invoke('report', { scenario: name, ...what });

async function call(kind, body, path = 'echo') {
  const headers = {};
  if (kind) headers['X-Tamberlyn-Body'] = kind;
  try {
    const r = await fetch('tamberlyn-call://call/' + path, { method: kind === 'GET' ? 'GET' : 'POST', headers, body: kind === 'GET' ? undefined : body });
    return { status: r.status, text: await r.text() };
  } catch (e) {
    return { error: String(e) };
  }
}

const scenarios = {
  async roundtrip() {
    const all = new Uint8Array(256);
    for (let i = 0; i < 256; i++) all[i] = i;
    const raw = await t.invoke('echo_raw', all);
    const fromBuffer = await t.invoke('echo_raw', new Uint8Array([1, 2, 3]).buffer);
    return {
      bridgeAtFirstScript: window.bridgeAtFirstScript,
      init: window.initValue,
      module: helper,
      echo: await t.invoke('echo', { a: 1, s: 'ü€😀 "q" \\ </script>', n: null, list: [true, 2.5] }),
      noArgs: await t.invoke('echo'),
      rawIsBuffer: raw instanceof ArrayBuffer,
      raw: Array.from(new Uint8Array(raw)),
      fromBuffer: Array.from(new Uint8Array(fromBuffer)),
      failed: await rejected(t.invoke('fail', {})),
      later: await t.invoke('later'),
      dropped: await rejected(t.invoke('drop')),
      src: t.convertFileSrc('frozen-0', 'shot'),
    };
  },
  async images() {
    const img = new Image();
    const loaded = new Promise((ok) => { img.onload = () => ok(img.naturalWidth + 'x' + img.naturalHeight); img.onerror = () => ok('error'); });
    img.src = t.convertFileSrc('frozen-0', 'shot');
    const missing = await fetch(t.convertFileSrc('a b/ü', 'shot'));
    for (const address of ['shot://localhost/frozen-1?x=1&y=%20#top', 'shot://localhost//twice/a%2Fb%C3%BC', 'shot://localhost']) {
      await fetch(address);
    }
    return { image: await loaded, missingStatus: missing.status,
             missingType: missing.headers.get('Content-Type'),
             missingBody: await missing.text() };
  },
  async policy() {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    window.inlineRan = false;
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineRan = true;';
    document.body.appendChild(inline);
    const attempt = (f) => { try { f(); return 'ran'; } catch (e) { return e.name; } };
    const evaluated = attempt(() => eval('1 + 1'));
    const made = attempt(() => new Function('return 1')());
    window.handlerRan = false;
    const img = document.createElement('img');
    img.setAttribute('onerror', 'window.handlerRan = true');
    const failed = new Promise((ok) => img.addEventListener('error', ok));
    img.src = 'data:,not-an-image';
    document.body.appendChild(img);
    const style = document.createElement('style');
    style.textContent = '#styled { width: 123px; }';
    document.head.appendChild(style);
    const styled = document.createElement('div');
    styled.id = 'styled';
    styled.setAttribute('style', 'height: 45px');
    document.body.appendChild(styled);
    // The image's error has been handled, and the policy has reported the
    // three kinds of script it stopped (one missing keeps the wait to its end).
    await failed;
    await until(() => new Set(violations).size >= 3);
    const css = getComputedStyle(styled);
    return {
      fileScript: window.bridgeAtFirstScript,
      inlineRan: window.inlineRan,
      evaluated,
      made,
      handlerRan: window.handlerRan,
      width: css.width,
      height: css.height,
      violations: [...new Set(violations)].sort(),
    };
  },
  async keys() {
    document.addEventListener('keydown', (e) => report({ key: e.key }));
    return {};
  },
  async clicks() {
    document.addEventListener('pointerdown', (e) => report({ click: [e.screenX, e.screenY] }));
    return {};
  },
  async malformed() {
    return {
      get: await call('GET'),
      noKind: await call(null, '{}'),
      badKind: await call('yaml', '{}'),
      noName: await call('json', '{}', ''),
      badEscape: await call('json', '{}', '%zz'),
      listenRaw: await rejected(t.invoke('listen', new Uint8Array([1]))),
      listenNoEvent: await rejected(t.invoke('listen', { name: 'x' })),
    };
  },
  async sizes() {
    const limit = 1 << 20;
    const at = new Uint8Array(limit);
    const over = new Uint8Array(limit + 1);
    return {
      atLimit: await rejected(t.invoke('size', at)),
      overLimit: await rejected(t.invoke('size', over)),
    };
  },
  async refused() {
    return {
      echo: await rejected(t.invoke('echo', { a: 1 })),
      raw: await rejected(t.invoke('echo_raw', new Uint8Array([1]))),
      listen: await rejected(t.listen('ping', () => {})),
    };
  },
  async sandboxed() {
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = '<script src="tamberlyn://app/frame.js"><\/script>';
    const seen = {};
    const done = new Promise((ok) => {
      window.addEventListener('message', (e) => {
        Object.assign(seen, e.data);
        if ('plain' in seen) ok();
      });
    });
    document.body.appendChild(frame);
    await done;
    return seen;
  },
  async events() {
    await t.listen('ping', (e) => report({ got: e }));
    await t.listen('ping', (e) => report({ second: e.payload }));
    return { listening: true };
  },
  async navigate() {
    const results = { blocked: [] };
    document.addEventListener('securitypolicyviolation', (e) => results.blocked.push(e.blockedURI));
    results.open = window.open('tamberlyn://app/scenario.html?name=landed') === null;
    location.href = 'http://example.invalid/';
    await pause(300);
    location.href = 'file:///etc/passwd';
    await pause(300);
    results.fetchFile = await rejected(fetch('file:///etc/passwd').then((r) => r.text()));
    results.fetchHttp = await rejected(fetch('http://example.invalid/').then((r) => r.status));
    const frame = document.createElement('iframe');
    frame.src = 'file:///etc/passwd';
    document.body.appendChild(frame);
    await pause(300);
    const img = new Image();
    await new Promise((ok) => { img.onload = img.onerror = ok; img.src = 'http://example.invalid/x.png'; });
    // The policy's reports come as events of their own, after the loads failed.
    const stopped = ['http://example.invalid/', 'http://example.invalid/x.png', 'file'];
    await until(() => stopped.every((uri) => results.blocked.includes(uri)));
    results.frame = (() => { try { return frame.contentDocument ? frame.contentDocument.URL : 'opaque'; } catch (e) { return 'opaque'; } })();
    results.href = location.href;
    setTimeout(() => { location.href = 'tamberlyn://app/scenario.html?name=landed'; }, 0);
    return results;
  },
  async landed() {
    return { href: location.href };
  },
  async hidden() {
    const canvas = document.createElement('canvas');
    canvas.width = 4;
    canvas.height = 3;
    canvas.getContext('2d').fillRect(0, 0, 4, 3);
    const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/png'));
    const png = new Uint8Array(await blob.arrayBuffer());
    const back = await t.invoke('echo_raw', png);
    return { pngBytes: png.length, echoed: back.byteLength, visibility: document.visibilityState };
  },
  async idle() {
    return {};
  },
  // An image of the program's, set before the load but lazy, so the load
  // does not wait for it; reports once the frames after the load are drawn.
  async frozen() {
    const img = new Image();
    img.loading = 'lazy';
    img.src = t.convertFileSrc('frozen-0', 'shot');
    document.body.appendChild(img);
    if (document.readyState !== 'complete') {
      await new Promise((ok) => addEventListener('load', ok, { once: true }));
    }
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    return { complete: img.complete };
  },
};

(async () => {
  try {
    const result = await scenarios[name]();
    await report(result);
  } catch (e) {
    await report({ crashed: String(e && e.stack ? e.stack : e) });
  }
})();
)js";

}  // namespace shell_test
