// The preview page: binds the page's rules (preview-logic.mjs) and the
// highlight drawing (highlight.mjs) to the document, to the bridge that the
// program injects before this script, and to the footer drawing.
import { drawFooter } from './footer.js';
import { drawHighlight, markedCopy } from './highlight.mjs';
import { startPreviewPage } from './preview-logic.mjs';

const bridge = window.__TAMBERLYN__;

const $ = (id) => document.getElementById(id);

const image = $('capture');
const canvas = $('editor');
const hint = $('hint');
const title = $('title');
const files = $('files');
const highlightResult = $('highlight-result');
const highlightFiles = $('highlight-files');
const errorLine = $('error');
const clipboard = $('clipboard');
const buttons = { highlight: $('highlight'), cancel: $('cancel'), save: $('save') };

let context = null;
// The page-local address of the marked copy on show, released when replaced.
let markedAddress = null;

function fileLines(container, names) {
  container.replaceChildren(
    ...names.map((name) => {
      const line = document.createElement('span');
      line.className = 'file';
      line.textContent = name;
      return line;
    }),
  );
}

function showAddress(src) {
  image.src = src;
  if (markedAddress && markedAddress !== src) {
    URL.revokeObjectURL(markedAddress);
    markedAddress = null;
  }
}

const view = {
  showImage(src) {
    showAddress(src);
  },
  showTitle(line) {
    if (!line) {
      title.hidden = true;
      title.replaceChildren();
      return;
    }
    const parts = [document.createTextNode(line.text)];
    if (line.folder !== undefined) {
      const folder = document.createElement('span');
      folder.className = 'mono';
      folder.textContent = line.folder;
      parts.push(folder);
    }
    title.replaceChildren(...parts);
    title.hidden = false;
  },
  showFiles(names) {
    fileLines(files, names);
  },
  showError(text) {
    errorLine.textContent = text;
    errorLine.hidden = text === '';
  },
  showClipboard(line) {
    clipboard.querySelector('.clipboard-text').textContent = line.text;
    clipboard.classList.toggle('failed', line.error);
    clipboard.hidden = false;
  },
  showHighlightSaved(png, json) {
    fileLines(highlightFiles, [png, json]);
    highlightResult.hidden = false;
  },
  showMarkedCopy(bytes) {
    const address = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    showAddress(address);
    markedAddress = address;
  },
  showEditor(on) {
    image.hidden = on;
    canvas.hidden = !on;
    hint.hidden = !on;
  },
  showButtons(state) {
    for (const [name, button] of Object.entries(buttons)) {
      button.hidden = !state[name].visible;
      button.disabled = !state[name].enabled;
    }
  },
  sizeCanvas(width, height) {
    canvas.width = width;
    canvas.height = height;
    context = canvas.getContext('2d');
  },
  draw(picture, rects, scale, selected) {
    if (context) drawHighlight(context, picture, rects, scale, selected);
  },
  canvasRect() {
    const r = canvas.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  },
  capturePointer(pointerId) {
    try {
      canvas.setPointerCapture(pointerId);
    } catch {
      // The pointer is already gone; its up event ends the drag.
    }
  },
  requestFrame(callback) {
    requestAnimationFrame(callback);
  },
};

async function decodePng(bytes) {
  return createImageBitmap(new Blob([bytes], { type: 'image/png' }));
}

const page = startPreviewPage({
  bridge,
  view,
  search: location.search,
  decodePng,
  drawMarkedCopy: (picture, rects, opts) => markedCopy(picture, rects, opts, drawFooter),
});

const pointer = (e) => ({ x: e.clientX, y: e.clientY, button: e.button, pointerId: e.pointerId });
buttons.highlight.addEventListener('click', () => page.highlight());
buttons.cancel.addEventListener('click', () => page.cancel());
buttons.save.addEventListener('click', () => page.save());
canvas.addEventListener('pointerdown', (e) => page.pointerDown(pointer(e)));
canvas.addEventListener('pointermove', (e) => page.pointerMove(pointer(e)));
canvas.addEventListener('pointerup', (e) => page.pointerUp(pointer(e)));
canvas.addEventListener('pointercancel', (e) => page.pointerCancel(pointer(e)));
document.addEventListener('keydown', (e) => {
  if (page.key(e.key)) e.preventDefault();
});
