// The preview page's rules and behaviour, driven through a fake bridge and a
// fake document view.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  CLICK_PX,
  clipboardLine,
  dragToRect,
  hitTest,
  parseAddress,
  startPreviewPage,
} from '../../ui/preview-logic.mjs';

// ---- pure rules -----------------------------------------------------------

// The canvas shown at left 20, top 30, 1440 x 900 page pixels for a
// 2880 x 1800 image.
const CLIENT = { left: 20, top: 30, width: 1440, height: 900 };
const IMAGE = { width: 2880, height: 1800 };

test('a drag maps to image pixels, clamped to the canvas, in either direction', () => {
  const cases = [
    [[120, 80], [320.25, 180], { x: 200, y: 100, w: 401, h: 200 }],
    [[1420, 880], [2020, 5030], { x: 2800, y: 1700, w: 80, h: 100 }],
    [[-30, -20], [30, 40], { x: 0, y: 0, w: 20, h: 20 }],
    // Nothing: a click, a drag that rounds to no height, a drag wholly
    // beyond the right edge.
    [[300, 300], [300, 300], null],
    [[30, 40], [520, 40.1], null],
    [[1520, 40], [1620, 80], null],
  ];
  for (const [[sx, sy], [ex, ey], want] of cases) {
    const start = { x: sx, y: sy };
    const end = { x: ex, y: ey };
    assert.deepEqual(dragToRect(start, end, CLIENT, IMAGE), want, `${start.x},${start.y} to ${end.x},${end.y}`);
    assert.deepEqual(dragToRect(end, start, CLIENT, IMAGE), want, `${end.x},${end.y} to ${start.x},${start.y}`);
  }
});

test('a canvas without width or height gives no rectangle and no hit', () => {
  const rects = [{ x: 0, y: 0, w: 2880, h: 1800 }];
  for (const client of [
    { ...CLIENT, width: 0 },
    { ...CLIENT, height: 0 },
  ]) {
    assert.equal(dragToRect({ x: 120, y: 80 }, { x: 320, y: 180 }, client, IMAGE), null);
    assert.equal(hitTest({ x: 120, y: 80 }, client, IMAGE, rects), -1);
  }
});

test('the hit is the last rectangle holding the unrounded pointer position', () => {
  const rects = [
    { x: 100, y: 100, w: 400, h: 300 },
    { x: 300, y: 200, w: 400, h: 300 }, // drawn later, overlaps the first
  ];
  const cases = [
    // page point -> image point (x2): expected index
    [[20 + 200, 30 + 150], 1], // (400, 300): inside both, the later wins
    [[20 + 100, 30 + 75], 0], // (200, 150): only the first
    [[20 + 50, 30 + 50], 0], // (100, 100): the top-left corner counts
    [[20 + 49.9, 30 + 60], -1], // (99.8, 120): just left of it
    [[20 + 350, 30 + 100], -1], // (700, 200): the right edge does not count
    [[20 + 349.9, 30 + 100], 1], // (699.8, 200)
    [[20 + 249.9, 30 + 60], 0], // (499.8, 120): not rounded up to 500
  ];
  for (const [[x, y], want] of cases) {
    assert.equal(hitTest({ x, y }, CLIENT, IMAGE, rects), want, `${x},${y}`);
  }
  assert.equal(hitTest({ x: 200, y: 200 }, CLIENT, IMAGE, []), -1);
});

test('the address gives the capture id and a usable scale', () => {
  const cases = [
    ['?id=0190c2a4-aa&scale=2', { id: '0190c2a4-aa', scale: 2 }],
    ['?id=X&scale=1.5', { id: 'X', scale: 1.5 }],
    ['?id=X', { id: 'X', scale: 1 }],
    ['?id=X&scale=0', { id: 'X', scale: 1 }],
    ['?id=X&scale=wide', { id: 'X', scale: 1 }],
    ['?scale=2', { id: '', scale: 2 }],
    ['', { id: '', scale: 1 }],
  ];
  for (const [search, want] of cases) assert.deepEqual(parseAddress(search), want, search);
});

test('the clipboard line names what was copied, or why not', () => {
  assert.deepEqual(clipboardLine('Capture', null), {
    text: 'Capture copied to the clipboard.',
    error: false,
  });
  assert.deepEqual(clipboardLine('Highlight', 'no clipboard owner'), {
    text: 'Highlight not copied to the clipboard: no clipboard owner',
    error: true,
  });
});

// ---- the page, with a fake bridge and view ---------------------------------

const ID = '0190c2a4-1111-7000-8000-000000000001';
const SAVED = { state: 'saved', folder: '/home/ada/Bilder', clipboard: null };
const OPTS = {
  capturedBy: 'Ada',
  capturedAt: '2026-11-06T10:00:00.000Z',
  appName: 'Files',
  windowTitle: 'Home',
  url: '',
  scale: 2,
  highlightedAt: '2026-11-06T10:05:00.000Z',
};
const ORIGINAL = new Uint8Array([137, 80, 78, 71]).buffer;
const MARKED = new Uint8Array([1, 2, 3, 4]);

// A bridge whose answers the test controls. `answers[cmd]` is a function of
// the arguments returning the answer, or throwing to reject. With `manual`,
// calls of the named commands wait until the test settles them.
function fakeBridge(answers = {}, manual = []) {
  const calls = [];
  const pending = [];
  const listeners = new Map();
  return {
    calls,
    pending,
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const answer = () => {
        const fn = answers[cmd];
        if (!fn) throw `Command ${cmd} not found`;
        return fn(args);
      };
      if (!manual.includes(cmd)) return new Promise((resolve) => resolve(answer()));
      return new Promise((resolve, reject) => {
        pending.push({
          cmd,
          answer(value) {
            resolve(value);
          },
          reject,
        });
      });
    },
    listen(event, handler) {
      calls.push({ cmd: 'listen', args: { event } });
      if (answers.listen) answers.listen();
      listeners.set(event, handler);
      return Promise.resolve();
    },
    emit(event) {
      listeners.get(event)({ event, payload: null });
    },
    convertFileSrc(name, scheme) {
      return `${scheme}://localhost/${encodeURIComponent(name)}`;
    },
  };
}

// The document side: keeps what the page shows.
function fakeView() {
  const view = {
    image: null,
    title: undefined,
    files: [],
    error: '',
    clipboard: null,
    highlightSaved: null,
    marked: null,
    editor: false,
    buttons: null,
    canvas: null,
    draws: [],
    frames: [],
    captured: [],
    client: { left: 0, top: 0, width: 400, height: 200 },
    showImage(src) {
      view.image = src;
    },
    showTitle(t) {
      view.title = t;
    },
    showFiles(names) {
      view.files = names;
    },
    showError(text) {
      view.error = text;
    },
    showClipboard(line) {
      view.clipboard = line;
    },
    showHighlightSaved(png, json) {
      view.highlightSaved = [png, json];
    },
    showMarkedCopy(bytes) {
      view.marked = bytes;
    },
    showEditor(on) {
      view.editor = on;
    },
    showButtons(b) {
      view.buttons = b;
    },
    sizeCanvas(w, h) {
      view.canvas = [w, h];
    },
    draw(image, rects, scale, selected) {
      view.draws.push({ image, rects: rects.map((r) => ({ ...r })), scale, selected });
    },
    canvasRect() {
      return view.client;
    },
    capturePointer(id) {
      view.captured.push(id);
    },
    requestFrame(cb) {
      view.frames.push(cb);
    },
    runFrames() {
      const frames = view.frames.splice(0);
      for (const cb of frames) cb();
    },
  };
  return view;
}

// Lets every settled promise run its handlers.
const flush = () => new Promise((resolve) => setImmediate(resolve));

// A decoded image of 800 x 400 pixels: the canvas is shown at half size.
const decoded = { width: 800, height: 400, decoded: true };

function startPage({ answers = {}, manual = [], search = `?id=${ID}&scale=2`, marked } = {}) {
  const bridge = fakeBridge(
    {
      preview_state: () => SAVED,
      preview_original: () => ORIGINAL,
      highlight_start: () => OPTS,
      highlight_save: () => ({ png: `${ID}.highlight.png`, json: `${ID}.highlight.json`, clipboard: null }),
      ...answers,
    },
    manual,
  );
  const view = fakeView();
  const copies = [];
  const page = startPreviewPage({
    bridge,
    view,
    search,
    decodePng: async (bytes) => {
      if (bytes !== ORIGINAL) throw new Error('not a PNG');
      return decoded;
    },
    drawMarkedCopy:
      marked ??
      (async (image, rects, opts) => {
        copies.push({ image, rects, opts });
        return MARKED;
      }),
  });
  return { bridge, view, page, copies };
}

const saving = () => ({ state: 'saving' });
const visible = (view) =>
  Object.entries(view.buttons)
    .filter(([, b]) => b.visible)
    .map(([name]) => name);

test('the page subscribes before it asks, and shows the saved capture', async () => {
  const { bridge, view, page } = startPage();
  // While the first answer is out: the staged image and "Saving capture…".
  assert.equal(view.image, `shot://localhost/preview-${ID}`);
  assert.deepEqual(view.title, { text: 'Saving capture…' });
  assert.deepEqual(visible(view), []);
  await page.ready;

  assert.deepEqual(
    bridge.calls.map((c) => c.cmd),
    ['listen', 'preview_state'],
  );
  assert.deepEqual(bridge.calls[0].args, { event: 'preview-state' });
  assert.deepEqual(bridge.calls[1].args, { id: ID });
  assert.deepEqual(view.title, { text: 'Saved in ', folder: '/home/ada/Bilder' });
  assert.deepEqual(view.files, [`${ID}.png`, `${ID}.json`]);
  assert.deepEqual(view.clipboard, { text: 'Capture copied to the clipboard.', error: false });
  assert.equal(view.image, `shot://localhost/preview-${ID}?saved`);
  assert.equal(view.error, '');
  assert.deepEqual(visible(view), ['highlight']);
});

test('a status applies only while saving, and only when it is not "saving"', async () => {
  const copied = { text: 'Capture copied to the clipboard.', error: false };
  const savedTitle = { text: 'Saved in ', folder: '/home/ada/Bilder' };
  const cases = [
    {
      name: 'saving, then saved with a clipboard failure',
      answers: [saving(), { state: 'saved', folder: '/tmp/ü', clipboard: 'no owner' }],
      title: { text: 'Saved in ', folder: '/tmp/ü' },
      error: '',
      clipboard: { text: 'Capture not copied to the clipboard: no owner', error: true },
    },
    {
      name: 'a second saved changes nothing',
      answers: [SAVED, { state: 'saved', folder: '/elsewhere', clipboard: 'late' }],
      title: savedTitle,
      error: '',
      clipboard: copied,
    },
    {
      name: 'failed, then saving and saved change nothing',
      answers: [{ state: 'failed', message: 'disk full' }, saving(), SAVED],
      title: null,
      error: 'Capture not saved: disk full',
      clipboard: null,
    },
    {
      name: 'saved, then failed changes nothing',
      answers: [SAVED, { state: 'failed', message: 'late' }],
      title: savedTitle,
      error: '',
      clipboard: copied,
    },
  ];
  for (const { name, answers, title, error, clipboard } of cases) {
    const queue = answers.slice();
    const { bridge, view, page } = startPage({ answers: { preview_state: () => queue.shift() } });
    await page.ready;
    while (queue.length > 0) {
      bridge.emit('preview-state');
      await flush();
    }
    assert.deepEqual(view.title, title, name);
    assert.equal(view.error, error, name);
    assert.deepEqual(view.clipboard, clipboard, name);
  }
});

test('a late "saving" answer that overtakes "saved" is ignored', async () => {
  const { bridge, view, page } = startPage({ manual: ['preview_state'] });
  await flush();
  bridge.emit('preview-state');
  await flush();
  const [first, second] = bridge.pending;
  second.answer(SAVED);
  await flush();
  first.answer(saving());
  await flush();
  await page.ready;
  assert.deepEqual(view.title, { text: 'Saved in ', folder: '/home/ada/Bilder' });
  assert.deepEqual(visible(view), ['highlight']);
});

test('a failed status call shows its reason while saving, and a later event still applies', async () => {
  let answer = () => {
    throw 'the preview is closed';
  };
  const { bridge, view, page } = startPage({ answers: { preview_state: () => answer() } });
  await page.ready;
  assert.equal(view.title, null);
  assert.equal(view.error, 'Could not check capture status: the preview is closed');

  answer = () => SAVED;
  bridge.emit('preview-state');
  await flush();
  assert.deepEqual(view.title, { text: 'Saved in ', folder: '/home/ada/Bilder' });
  assert.equal(view.error, '');

  // Once saved, a failing call shows nothing.
  answer = () => {
    throw 'gone';
  };
  bridge.emit('preview-state');
  await flush();
  assert.equal(view.error, '');
});

test('a refused subscription is shown, and the page still asks once', async () => {
  const { bridge, view, page } = startPage({
    answers: {
      listen: () => {
        throw 'Command listen not allowed by ACL';
      },
      preview_state: saving,
    },
  });
  await page.ready;
  assert.deepEqual(
    bridge.calls.map((c) => c.cmd),
    ['listen', 'preview_state'],
  );
  assert.equal(view.error, 'Could not check capture status: Command listen not allowed by ACL');
});

// A saved page with the editor open on the 800 x 400 capture, shown at
// 400 x 200 page pixels.
async function editing(options) {
  const setup = startPage(options);
  await setup.page.ready;
  await setup.page.highlight();
  return setup;
}

test('the editor fetches the capture without footer once and opens on it', async () => {
  const { bridge, view, page } = await editing();
  assert.deepEqual(view.canvas, [800, 400]);
  assert.equal(view.editor, true);
  assert.deepEqual(visible(view), ['cancel', 'save']);
  assert.equal(view.buttons.save.enabled, false);
  assert.deepEqual(view.draws.at(-1), { image: decoded, rects: [], scale: 2, selected: -1 });

  assert.equal(page.key('Escape'), true);
  assert.equal(view.editor, false);
  assert.deepEqual(visible(view), ['highlight']);
  await page.highlight();
  assert.equal(view.editor, true);
  assert.equal(bridge.calls.filter((c) => c.cmd === 'preview_original').length, 1);
});

test('the editor does not open when the capture without footer is not available', async () => {
  const cases = [
    [() => {
      throw 'the preview is closed';
    }, 'Highlight not available: the preview is closed'],
    [() => new ArrayBuffer(3), 'Highlight not available: not a PNG'],
  ];
  for (const [original, want] of cases) {
    const { view, page } = startPage({ answers: { preview_original: original } });
    await page.ready;
    await page.highlight();
    assert.equal(view.error, want);
    assert.equal(view.editor, false);
    assert.deepEqual(visible(view), ['highlight']);
  }
});

test('Highlight does nothing until the capture is saved', async () => {
  const { bridge, view, page } = startPage({ answers: { preview_state: saving } });
  await page.ready;
  await page.highlight();
  assert.equal(view.editor, false);
  assert.ok(!bridge.calls.some((c) => c.cmd === 'preview_original'));
});

const down = (x, y, extra = {}) => ({ x, y, button: 0, pointerId: 7, ...extra });

test('a drag adds a rectangle and selects it; a click selects or clears', async () => {
  const { view, page } = await editing();
  // Page pixels x2 = image pixels.
  page.pointerDown(down(10, 20));
  assert.deepEqual(view.captured, [7]);
  page.pointerUp(down(60, 70));
  assert.deepEqual(page.state().rects, [{ x: 20, y: 40, w: 100, h: 100 }]);
  assert.equal(page.state().selected, 0);
  assert.equal(view.buttons.save.enabled, true);

  // Drawn from outside the first one, backwards, over its lower right part.
  page.pointerDown(down(100, 100));
  page.pointerUp(down(40, 50));
  assert.deepEqual(page.state().rects[1], { x: 80, y: 100, w: 120, h: 100 });
  assert.equal(page.state().selected, 1);

  // A click inside the first rectangle only (image 60, 60) selects it.
  page.pointerDown(down(30, 30));
  assert.equal(page.state().selected, 0);
  assert.deepEqual(view.draws.at(-1).selected, 0);
  // A click inside both selects the one drawn later.
  page.pointerDown(down(55, 65));
  assert.equal(page.state().selected, 1);

  // A click on the empty canvas clears the selection and adds nothing.
  page.pointerDown(down(300, 150));
  page.pointerUp(down(300 + CLICK_PX - 0.01, 150));
  assert.equal(page.state().selected, -1);
  assert.equal(page.state().rects.length, 2);

  // Other buttons than the main one do nothing.
  page.pointerDown(down(30, 30, { button: 2 }));
  assert.equal(page.state().selected, -1);
});

test('a movement of CLICK_PX or more is a drag; less is a click', async () => {
  const cases = [
    // from (200, 100), by (dx, dy): rectangles afterwards
    [[CLICK_PX, 0], 0], // 4 px wide but no height: nothing to add
    [[3, 3], 1], // 4.24 px: a drag
    [[2.8, 2.8], 0], // 3.96 px: a click
    [[0, -CLICK_PX], 0],
    [[-CLICK_PX, CLICK_PX], 1],
  ];
  for (const [[dx, dy], want] of cases) {
    const { page } = await editing();
    page.pointerDown(down(200, 100));
    page.pointerUp(down(200 + dx, 100 + dy));
    assert.equal(page.state().rects.length, want, `${dx},${dy}`);
  }
});

test('a drag is drawn with the list at most once per frame, with the latest point', async () => {
  const { view, page } = await editing();
  page.pointerDown(down(10, 10));
  page.pointerUp(down(20, 20));
  const before = view.draws.length;

  page.pointerDown(down(100, 50));
  for (let i = 1; i <= 30; i++) page.pointerMove(down(100 + i, 50 + i));
  // Moves of another pointer are not this drag's.
  page.pointerMove(down(390, 190, { pointerId: 8 }));
  assert.equal(view.frames.length, 1);
  assert.equal(view.draws.length, before);
  view.runFrames();
  assert.equal(view.draws.length, before + 1);
  assert.deepEqual(view.draws.at(-1).rects, [
    { x: 20, y: 20, w: 20, h: 20 },
    { x: 200, y: 100, w: 60, h: 60 },
  ]);

  page.pointerMove(down(140, 90));
  assert.equal(view.frames.length, 1);
  // The system takes the pointer away: the drag ends with no rectangle.
  page.pointerCancel(down(0, 0));
  assert.equal(page.state().rects.length, 1);
  view.runFrames();
  assert.deepEqual(view.draws.at(-1).rects, [{ x: 20, y: 20, w: 20, h: 20 }]);
});

test('Delete and Backspace remove the selected rectangle; Escape and Cancel discard them all', async () => {
  for (const name of ['Delete', 'Backspace']) {
    const { view, page } = await editing();
    page.pointerDown(down(10, 10));
    page.pointerUp(down(50, 50));
    page.pointerDown(down(100, 100));
    page.pointerUp(down(150, 150));
    page.pointerDown(down(20, 20)); // selects the first
    assert.equal(page.key(name), true);
    assert.deepEqual(page.state().rects, [{ x: 200, y: 200, w: 100, h: 100 }]);
    assert.equal(page.state().selected, -1);
    // Nothing selected: nothing more goes.
    page.key(name);
    assert.equal(page.state().rects.length, 1);
    assert.equal(view.buttons.save.enabled, true);
    page.pointerDown(down(120, 120));
    page.key(name);
    assert.equal(page.state().rects.length, 0);
    assert.equal(view.buttons.save.enabled, false);
    assert.equal(page.key('a'), false);
  }

  for (const leave of [(page) => page.key('Escape'), (page) => page.cancel()]) {
    const { bridge, view, page } = await editing();
    page.pointerDown(down(10, 10));
    page.pointerUp(down(50, 50));
    const calls = bridge.calls.length;
    leave(page);
    assert.equal(view.editor, false);
    assert.equal(bridge.calls.length, calls);
    await page.highlight();
    assert.deepEqual(page.state().rects, []);
    assert.equal(page.state().selected, -1);
  }
});

test('saving sends the rectangles, draws the marked copy and sends its bytes raw', async () => {
  const { bridge, view, page, copies } = await editing();
  page.pointerDown(down(10, 10));
  page.pointerUp(down(50, 30));
  page.pointerDown(down(100, 100));
  page.pointerUp(down(60, 80));
  await page.save();

  const start = bridge.calls.find((c) => c.cmd === 'highlight_start');
  assert.deepEqual(start.args, {
    rects: [
      [20, 20, 80, 40],
      [120, 160, 80, 40],
    ],
  });
  // The marked copy gets the capture without footer and the options that
  // "highlight_start" answered, highlight time included; no selection.
  assert.equal(copies.length, 1);
  assert.equal(copies[0].image, decoded);
  assert.equal(copies[0].opts, OPTS);
  const save = bridge.calls.find((c) => c.cmd === 'highlight_save');
  assert.equal(save.args, MARKED);

  assert.deepEqual(view.highlightSaved, [`${ID}.highlight.png`, `${ID}.highlight.json`]);
  assert.deepEqual(view.clipboard, { text: 'Highlight copied to the clipboard.', error: false });
  assert.equal(view.marked, MARKED);
  assert.equal(view.editor, false);
  assert.deepEqual(visible(view), ['highlight']);
  assert.equal(page.state().saving, false);
});

test('while a save runs, Cancel, Save, keys and the pointer are held', async () => {
  const { bridge, view, page } = await editing({ manual: ['highlight_save'] });
  page.pointerDown(down(10, 10));
  page.pointerUp(down(50, 50));
  const saved = page.save();
  await flush();
  assert.deepEqual(view.buttons.cancel, { visible: true, enabled: false });
  assert.deepEqual(view.buttons.save, { visible: true, enabled: false });
  assert.equal(page.key('Escape'), false);
  assert.equal(page.key('Delete'), false);
  page.cancel();
  page.pointerDown(down(200, 150));
  await page.save();
  assert.equal(view.editor, true);
  assert.equal(page.state().rects.length, 1);
  assert.equal(bridge.calls.filter((c) => c.cmd === 'highlight_start').length, 1);

  bridge.pending[0].answer({ png: 'a.png', json: 'a.json', clipboard: 'no owner' });
  await saved;
  assert.deepEqual(view.clipboard, {
    text: 'Highlight not copied to the clipboard: no owner',
    error: true,
  });
});

test('a failed save keeps the editor and its rectangles; each attempt starts anew', async () => {
  const cases = [
    {
      name: 'highlight_start fails',
      answers: {
        highlight_start: () => {
          throw 'rectangle 0,0,900,10 is outside the 800x400 capture';
        },
      },
      want: 'Highlight not saved: rectangle 0,0,900,10 is outside the 800x400 capture',
    },
    {
      name: 'the drawing fails',
      marked: async () => {
        throw new Error('the marked copy could not be encoded as PNG');
      },
      want: 'Highlight not saved: the marked copy could not be encoded as PNG',
    },
    {
      name: 'highlight_save fails',
      answers: {
        highlight_save: () => {
          throw 'Files not written: No space left on device';
        },
      },
      want: 'Highlight not saved: Files not written: No space left on device',
    },
  ];
  for (const { name, answers, marked, want } of cases) {
    const { bridge, view, page } = await editing({ answers, marked });
    page.pointerDown(down(10, 10));
    page.pointerUp(down(50, 50));
    await page.save();
    assert.equal(view.error, want, name);
    assert.equal(view.editor, true, name);
    assert.deepEqual(page.state().rects, [{ x: 20, y: 20, w: 80, h: 80 }], name);
    assert.equal(page.state().saving, false, name);
    assert.equal(view.buttons.save.enabled, true, name);
    assert.equal(view.highlightSaved, null, name);

    await page.save();
    assert.equal(bridge.calls.filter((c) => c.cmd === 'highlight_start').length, 2, name);
  }
});
