// The preview page's rules and behaviour, free of the DOM so that they run
// under node as well as in the page. preview.js binds them to the document.
//
// The page talks to the program through a bridge with
//   invoke(cmd, args) -> Promise (rejects with the error text); args is an
//                        object (JSON) or a byte array (raw body); raw
//                        answers arrive as an ArrayBuffer
//   listen(event, handler) -> Promise; handler receives { event, payload }
//   convertFileSrc(name, scheme) -> the address of an image of the program
// and to the document through a `view` (see startPreviewPage).
import { usableScale } from './highlight.mjs';

// A pointer movement shorter than this (page pixels, straight-line distance)
// is a click, not a drag.
export const CLICK_PX = 4;

export const SAVING_TEXT = 'Saving capture…';
export const SAVED_IN_TEXT = 'Saved in ';
export const CAPTURE_NOT_SAVED = 'Capture not saved: ';
export const STATUS_NOT_CHECKED = 'Could not check capture status: ';
export const HIGHLIGHT_NOT_AVAILABLE = 'Highlight not available: ';
export const HIGHLIGHT_NOT_SAVED = 'Highlight not saved: ';

// A rejected call's reason as text: the bridge rejects with a string; anything
// else (a thrown Error, a DOMException) is shown by its message.
export function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

// "id" and "scale" from the page address's query ("?id=…&scale=2").
export function parseAddress(search) {
  const query = new URLSearchParams(search || '');
  return { id: query.get('id') ?? '', scale: usableScale(query.get('scale')) };
}

// The image scheme's address of the capture shown for `id`.
export function imageAddress(bridge, id) {
  return bridge.convertFileSrc(`preview-${id}`, 'shot');
}

// The rectangle (image pixels) of a drag from `start` to `end` (page pixels)
// over a canvas shown at `client` ({ left, top, width, height }) for an image
// of `size` ({ width, height }); null when there is none.
export function dragToRect(start, end, client, size) {
  if (!(client.width > 0 && client.height > 0)) return null;
  const map = (point, edge, length, imageLength) =>
    Math.round((Math.min(Math.max(point - edge, 0), length) * imageLength) / length);
  const x1 = map(start.x, client.left, client.width, size.width);
  const x2 = map(end.x, client.left, client.width, size.width);
  const y1 = map(start.y, client.top, client.height, size.height);
  const y2 = map(end.y, client.top, client.height, size.height);
  const x = Math.min(x1, x2);
  const y = Math.min(y1, y2);
  const w = Math.max(x1, x2) - x;
  const h = Math.max(y1, y2) - y;
  if (w === 0 || h === 0) return null;
  return { x, y, w, h };
}

// The index of the rectangle under the pointer (page pixels): the last one in
// list order that holds the pointer's unrounded image position; -1 for none.
export function hitTest(point, client, size, rects) {
  if (!(client.width > 0 && client.height > 0)) return -1;
  const px = ((point.x - client.left) * size.width) / client.width;
  const py = ((point.y - client.top) * size.height) / client.height;
  for (let i = rects.length - 1; i >= 0; i--) {
    const r = rects[i];
    if (r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h) return i;
  }
  return -1;
}

// Whether a pointer that went down at `start` and up at `end` was dragged.
export function isDrag(start, end) {
  return Math.hypot(end.x - start.x, end.y - start.y) >= CLICK_PX;
}

// What an answer of "preview_state" does to a page whose capture is in the
// state `capture` ("saving", "saved" or "failed"): null when it changes
// nothing (the capture has already settled, or the answer still says
// "saving"), else the new state with what to show.
export function statusEffect(capture, status) {
  if (capture !== 'saving' || !status || typeof status !== 'object') return null;
  if (status.state === 'saved') {
    return {
      capture: 'saved',
      folder: String(status.folder ?? ''),
      clipboard: status.clipboard ?? null,
    };
  }
  if (status.state === 'failed') {
    return { capture: 'failed', message: errorText(status.message ?? '') };
  }
  return null;
}

// The clipboard line for "Capture" or "Highlight": `clipboard` is null when
// the image was copied, else the reason it was not.
export function clipboardLine(word, clipboard) {
  if (clipboard === null || clipboard === undefined) {
    return { text: `${word} copied to the clipboard.`, error: false };
  }
  return { text: `${word} not copied to the clipboard: ${errorText(clipboard)}`, error: true };
}

// Which buttons show and which can be pressed.
export function buttonsFor({ capture, editing, saving, rects }) {
  return {
    highlight: { visible: capture === 'saved' && !editing, enabled: true },
    cancel: { visible: editing, enabled: !saving },
    save: { visible: editing, enabled: rects > 0 && !saving },
  };
}

// The page's behaviour.
//   bridge        see above
//   search        the page address's query
//   decodePng(bytes)                -> Promise of a drawable image with
//                                      width and height
//   drawMarkedCopy(image, rects, opts) -> Promise of the marked PNG bytes
//   view, the document side:
//     showImage(src)               the capture image's address
//     showTitle(title)             null hides the title line, else
//                                  { text, folder } (folder may be absent)
//     showFiles(names)             the capture's file names
//     showError(text)              the error line ('' empties and hides it)
//     showClipboard(line)          a clipboardLine
//     showHighlightSaved(png, json)
//     showMarkedCopy(bytes)        in place of the capture image
//     showEditor(on)               canvas and hint instead of the image
//     showButtons(buttons)         a buttonsFor
//     sizeCanvas(width, height)
//     draw(image, rects, scale, selected)
//     canvasRect()                 { left, top, width, height } on the page
//     capturePointer(pointerId)
//     requestFrame(callback)       once before the next repaint
// Returns the page's actions, which the view calls and tests drive:
// highlight, cancel, save, pointerDown, pointerMove, pointerUp, pointerCancel,
// key (returns true when the page used the key), and `ready`, settled once the
// page has asked for the status the first time.
export function startPreviewPage({ bridge, view, search, decodePng, drawMarkedCopy }) {
  // A bridge call as a promise, also when the bridge throws instead of
  // rejecting (or is missing).
  function call(fn) {
    try {
      return Promise.resolve(fn());
    } catch (e) {
      return Promise.reject(e);
    }
  }

  const { id, scale } = parseAddress(search);
  const src = imageAddress(bridge, id);

  let capture = 'saving';
  let editing = false;
  let entering = false;
  let saving = false;
  let rects = [];
  let selected = -1;
  let drag = null;
  let framePending = false;
  // The capture without footer, fetched once and kept for every later use
  // of the editor.
  let original = null;

  function updateButtons() {
    view.showButtons(buttonsFor({ capture, editing, saving, rects: rects.length }));
  }

  function imageSize() {
    return { width: original.width, height: original.height };
  }

  function redraw() {
    if (!editing) return;
    let shown = rects;
    if (drag) {
      const r = dragToRect(drag.start, drag.end, view.canvasRect(), imageSize());
      if (r) shown = [...rects, r];
    }
    view.draw(original, shown, scale, selected);
  }

  function applyStatus(status) {
    const effect = statusEffect(capture, status);
    if (!effect) return;
    capture = effect.capture;
    if (capture === 'saved') {
      view.showTitle({ text: SAVED_IN_TEXT, folder: effect.folder });
      view.showError('');
      view.showFiles([`${id}.png`, `${id}.json`]);
      view.showClipboard(clipboardLine('Capture', effect.clipboard));
      // The same image, now with its footer; the query only makes the page
      // load it anew.
      view.showImage(`${src}?saved`);
      updateButtons();
    } else {
      view.showTitle(null);
      view.showError(CAPTURE_NOT_SAVED + effect.message);
    }
  }

  function statusFailed(reason) {
    if (capture !== 'saving') return;
    view.showTitle(null);
    view.showError(STATUS_NOT_CHECKED + errorText(reason));
  }

  function refresh() {
    return call(() => bridge.invoke('preview_state', { id })).then(applyStatus, statusFailed);
  }

  async function highlight() {
    if (capture !== 'saved' || editing || entering) return;
    view.showError('');
    if (!original) {
      entering = true;
      try {
        const bytes = await call(() => bridge.invoke('preview_original'));
        original = await decodePng(bytes);
      } catch (reason) {
        view.showError(HIGHLIGHT_NOT_AVAILABLE + errorText(reason));
        return;
      } finally {
        entering = false;
      }
    }
    editing = true;
    rects = [];
    selected = -1;
    drag = null;
    view.sizeCanvas(original.width, original.height);
    redraw();
    view.showEditor(true);
    updateButtons();
  }

  function leave() {
    editing = false;
    rects = [];
    selected = -1;
    drag = null;
    view.showEditor(false);
    updateButtons();
  }

  function cancel() {
    if (!editing || saving) return;
    leave();
  }

  function pointerDown({ x, y, button, pointerId }) {
    if (!editing || saving || button !== 0) return;
    const hit = hitTest({ x, y }, view.canvasRect(), imageSize(), rects);
    if (hit >= 0) {
      selected = hit;
      redraw();
      return;
    }
    drag = { start: { x, y }, end: { x, y }, pointerId };
    view.capturePointer(pointerId);
  }

  function pointerMove({ x, y, pointerId }) {
    if (!drag || drag.pointerId !== pointerId) return;
    drag.end = { x, y };
    // Many moves can arrive between two repaints: draw once per frame, with
    // the latest point.
    if (framePending) return;
    framePending = true;
    view.requestFrame(() => {
      framePending = false;
      redraw();
    });
  }

  function pointerUp({ x, y, pointerId }) {
    if (!drag || drag.pointerId !== pointerId) return;
    const start = drag.start;
    drag = null;
    const end = { x, y };
    const r = isDrag(start, end) ? dragToRect(start, end, view.canvasRect(), imageSize()) : null;
    if (r) {
      rects.push(r);
      selected = rects.length - 1;
    } else {
      selected = -1;
    }
    redraw();
    updateButtons();
  }

  // The system took the pointer away (a grab, a touch cancel): the drag ends
  // without a rectangle.
  function pointerCancel({ pointerId }) {
    if (!drag || drag.pointerId !== pointerId) return;
    drag = null;
    redraw();
  }

  function key(name) {
    if (!editing || saving) return false;
    if (name === 'Escape') {
      leave();
      return true;
    }
    if (name === 'Delete' || name === 'Backspace') {
      if (selected >= 0) rects.splice(selected, 1);
      selected = -1;
      redraw();
      updateButtons();
      return true;
    }
    return false;
  }

  async function save() {
    if (!editing || saving || rects.length === 0) return;
    saving = true;
    updateButtons();
    view.showError('');
    const marked = rects.map((r) => ({ ...r }));
    try {
      // Each attempt starts anew, so the highlight time is the last attempt's.
      const opts = await call(() =>
        bridge.invoke('highlight_start', { rects: marked.map((r) => [r.x, r.y, r.w, r.h]) }),
      );
      const bytes = await drawMarkedCopy(original, marked, opts);
      const saved = await call(() => bridge.invoke('highlight_save', bytes));
      const answer = saved && typeof saved === 'object' ? saved : {};
      view.showHighlightSaved(String(answer.png ?? ''), String(answer.json ?? ''));
      view.showClipboard(clipboardLine('Highlight', answer.clipboard));
      view.showMarkedCopy(bytes);
      saving = false;
      leave();
    } catch (reason) {
      // The editor and its rectangles stay, so the user can try again.
      view.showError(HIGHLIGHT_NOT_SAVED + errorText(reason));
      saving = false;
      updateButtons();
    }
  }

  view.showTitle({ text: SAVING_TEXT });
  view.showImage(src);
  updateButtons();

  // Subscribe first, then ask: a change between the two is not missed. A
  // refused subscription is shown, and the page still asks once.
  const ready = call(() => bridge.listen('preview-state', () => refresh())).then(
    () => refresh(),
    (reason) => {
      statusFailed(reason);
      return refresh();
    },
  );

  return {
    ready,
    highlight,
    cancel,
    save,
    pointerDown,
    pointerMove,
    pointerUp,
    pointerCancel,
    key,
    state: () => ({ capture, editing, saving, rects: rects.map((r) => ({ ...r })), selected }),
  };
}
