// The region overlay page's rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { donePayload, overlayIndex, selectionBox } from '../../ui/overlay-logic.mjs';

test('the overlay number comes from the query key "m"', () => {
  const cases = [
    ['?m=0', 0],
    ['?m=1', 1],
    ['?m=12', 12],
    ['?x=5&m=3', 3],
    ['?m=007', 7],
    ['', null],
    ['?', null],
    ['?m=', null],
    ['?m=-1', null],
    ['?m=1.5', null],
    ['?m=1e2', null],
    ['?m=%201', null],
    ['?m=abc', null],
    ['?m=99999999999999999999', null],
    ['?M=1', null],
  ];
  for (const [search, want] of cases) assert.equal(overlayIndex(search), want, search);
});

test('the selection is clamped to the viewport and sorted', () => {
  const view = [1920, 1080];
  const cases = [
    // start, point, box
    [[100, 50], [300, 250], { left: 100, top: 50, width: 200, height: 200 }],
    [[300, 250], [100, 50], { left: 100, top: 50, width: 200, height: 200 }],
    [[300, 50], [100, 250], { left: 100, top: 50, width: 200, height: 200 }],
    [[-40, -10], [2000, 1200], { left: 0, top: 0, width: 1920, height: 1080 }],
    [[2500, 1500], [1900, 1000], { left: 1900, top: 1000, width: 20, height: 80 }],
    [[5000, 20], [6000, 40], { left: 1920, top: 20, width: 0, height: 20 }],
    [[10.5, 20.25], [10.5, 20.25], { left: 10.5, top: 20.25, width: 0, height: 0 }],
  ];
  for (const [start, point, box] of cases) {
    assert.deepEqual(selectionBox(start, point, view), box, `${start} -> ${point}`);
  }
});

test('"overlay_done" carries the drag unclamped with the viewport size', () => {
  assert.deepEqual(donePayload(1, [-30, 2000.5], [1950, -4], [1920, 1080]), {
    m: 1,
    from: [-30, 2000.5],
    to: [1950, -4],
    view: [1920, 1080],
  });
});
