// The region overlay page: shows the frozen display image, lets the user
// drag a rectangle over it and hands the drag to the program. Its rules are
// in overlay-logic.mjs.
import { donePayload, overlayIndex, selectionBox } from '/overlay-logic.mjs';

const bridge = window.__TAMBERLYN__;
const $ = (id) => document.getElementById(id);

const frozen = $('frozen');
const shade = $('shade');
const sel = $('sel');
const hint = $('hint');

const m = overlayIndex(location.search);
if (m !== null) frozen.src = bridge.convertFileSrc(`frozen-${m}`, 'shot');

const viewSize = () => [window.innerWidth, window.innerHeight];
const pointOf = (event) => [event.clientX, event.clientY];

let start = null;
let sent = false;

function drawSelection(point) {
  const box = selectionBox(start, point, viewSize());
  sel.style.left = `${box.left}px`;
  sel.style.top = `${box.top}px`;
  sel.style.width = `${box.width}px`;
  sel.style.height = `${box.height}px`;
  sel.hidden = false;
}

document.body.addEventListener('pointerdown', (event) => {
  if (event.button !== 0 || sent) return;
  start = pointOf(event);
  document.body.setPointerCapture(event.pointerId);
  shade.hidden = true;
  hint.hidden = true;
  drawSelection(start);
});

document.body.addEventListener('pointermove', (event) => {
  if (start) drawSelection(pointOf(event));
});

document.body.addEventListener('pointerup', (event) => {
  if (!start) return;
  const from = start;
  start = null;
  sent = true;
  // Without a valid overlay number the region belongs to no display: the
  // drag ends the capture instead.
  if (m === null) {
    bridge.invoke('overlay_cancel');
    return;
  }
  bridge.invoke('overlay_done', donePayload(m, from, pointOf(event), viewSize()));
});

document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') bridge.invoke('overlay_cancel');
});
