// The region overlay's rules, free of the DOM so that they run under node as
// well as in the page. overlay.js binds them to the document.

// The overlay number from the page address's query ("?m=0"): a whole number
// written in decimal digits only; none (null) for anything else.
export function overlayIndex(search) {
  const value = new URLSearchParams(search).get('m');
  if (value === null || !/^[0-9]+$/.test(value)) return null;
  const m = Number(value);
  return Number.isSafeInteger(m) ? m : null;
}

// The selection box in viewport pixels for a drag from `start` to `point`
// ([x, y] each) in a viewport of `view` ([width, height]): both points are
// clamped to the viewport, each axis sorted, the box placed at the smaller
// corner with the size of the difference.
export function selectionBox(start, point, view) {
  const clamp = (v, max) => Math.min(Math.max(v, 0), max);
  const [x0, x1] = [clamp(start[0], view[0]), clamp(point[0], view[0])].sort((a, b) => a - b);
  const [y0, y1] = [clamp(start[1], view[1]), clamp(point[1], view[1])].sort((a, b) => a - b);
  return { left: x0, top: y0, width: x1 - x0, height: y1 - y0 };
}

// The arguments of "overlay_done": the drag's points as the pointer gave
// them (the program clamps them when it maps them to image pixels) and the
// viewport's size.
export function donePayload(m, from, to, view) {
  return { m, from: [from[0], from[1]], to: [to[0], to[1]], view: [view[0], view[1]] };
}
