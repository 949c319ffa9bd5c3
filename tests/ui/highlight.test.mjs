// The highlight drawing: frame and radius from the display scale, and what is
// drawn where, recorded from a stand-in 2D context.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  DIM,
  FRAME_COLOR,
  SELECTED_COLOR,
  cornerRadius,
  drawHighlight,
  frameWidth,
  usableScale,
} from '../../ui/highlight.mjs';

test('frame width and corner radius follow the display scale, halves rounded up', () => {
  const cases = [
    // scale, frame, radius
    [1, 3, 4],
    [2, 6, 8],
    [0.1, 1, 0],
    [1.5, 5, 6], // 4.5 -> 5
    [0.5, 2, 2], // 1.5 -> 2
    [0.125, 1, 1], // frame 0.375 -> at least 1; radius 0.5 -> 1
    [1.25, 4, 5], // 3.75 -> 4
  ];
  for (const [scale, frame, radius] of cases) {
    assert.equal(frameWidth(scale), frame, `frame at ${scale}`);
    assert.equal(cornerRadius(scale), radius, `radius at ${scale}`);
  }
});

test('a scale that cannot be drawn with counts as 1', () => {
  const cases = [
    ['2', 2],
    [1.5, 1.5],
    ['0.75', 0.75],
    [null, 1],
    [undefined, 1],
    ['', 1],
    ['0', 1],
    [0, 1],
    ['abc', 1],
    ['NaN', 1],
    ['Infinity', 1],
    ['-2', 1],
  ];
  for (const [value, want] of cases) assert.equal(usableScale(value), want, String(value));
});

// A 2D context that records what is drawn, with the state each call ran in.
function recordingContext() {
  const ops = [];
  let clip = null;
  const saved = [];
  let path = [];
  const ctx = {
    ops,
    fillStyle: '',
    strokeStyle: '',
    lineWidth: 1,
    save() {
      saved.push(clip);
    },
    restore() {
      clip = saved.pop();
    },
    beginPath() {
      path = [];
    },
    roundRect(x, y, w, h, r) {
      path.push([x, y, w, h, r]);
    },
    clip() {
      clip = path.slice();
    },
    clearRect(x, y, w, h) {
      ops.push({ op: 'clear', rect: [x, y, w, h], clip });
    },
    drawImage(image, x, y) {
      ops.push({ op: 'image', image, at: [x, y], clip });
    },
    fillRect(x, y, w, h) {
      ops.push({ op: 'fill', rect: [x, y, w, h], style: ctx.fillStyle, clip });
    },
    stroke() {
      ops.push({ op: 'stroke', path: path.slice(), style: ctx.strokeStyle, width: ctx.lineWidth, clip });
    },
  };
  return ctx;
}

test('the veil covers the image, frames lie outside the rectangles, and the unmarked image shows inside', () => {
  const image = { width: 200, height: 100 };
  const rects = [
    { x: 10, y: 20, w: 50, h: 30 },
    { x: 40, y: 30, w: 60, h: 40 }, // overlaps the first
  ];
  const ctx = recordingContext();
  drawHighlight(ctx, image, rects, 2, 1);

  // Frame 6 px and radius 8 at scale 2: the stroke's path runs 3 px outside
  // the rectangle with the radius grown by as much, so the frame's inner edge
  // is the rectangle's edge.
  assert.deepEqual(ctx.ops, [
    { op: 'clear', rect: [0, 0, 200, 100], clip: null },
    { op: 'image', image, at: [0, 0], clip: null },
    { op: 'fill', rect: [0, 0, 200, 100], style: DIM, clip: null },
    { op: 'stroke', path: [[7, 17, 56, 36, 11]], style: FRAME_COLOR, width: 6, clip: null },
    { op: 'stroke', path: [[37, 27, 66, 46, 11]], style: SELECTED_COLOR, width: 6, clip: null },
    // After every frame: the image again inside each rounded rectangle, also
    // where the selected frame of the second one crosses the first.
    { op: 'clear', rect: [10, 20, 50, 30], clip: [[10, 20, 50, 30, 8]] },
    { op: 'image', image, at: [0, 0], clip: [[10, 20, 50, 30, 8]] },
    { op: 'clear', rect: [40, 30, 60, 40], clip: [[40, 30, 60, 40, 8]] },
    { op: 'image', image, at: [0, 0], clip: [[40, 30, 60, 40, 8]] },
  ]);
});

test('without a selection every frame has the frame colour; a thin frame stays one pixel wide', () => {
  const image = { width: 40, height: 40 };
  const ctx = recordingContext();
  drawHighlight(ctx, image, [{ x: 1, y: 1, w: 5, h: 5 }, { x: 9, y: 9, w: 5, h: 5 }], 0.1, -1);
  const strokes = ctx.ops.filter((o) => o.op === 'stroke');
  assert.deepEqual(
    strokes.map((s) => [s.style, s.width, s.path[0]]),
    [
      [FRAME_COLOR, 1, [0.5, 0.5, 6, 6, 0.5]],
      [FRAME_COLOR, 1, [8.5, 8.5, 6, 6, 0.5]],
    ],
  );
});
