// The countdown page's numbers.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { COUNT_FROM, STEP_MS, runCountdown } from '../../ui/countdown-logic.mjs';

test('the countdown shows 3, 2, 1 a second apart and never 0', () => {
  const shown = [];
  const timers = {
    ticks: [],
    cleared: [],
    setInterval(fn, ms) {
      this.ticks.push({ fn, ms });
      return 42;
    },
    clearInterval(id) {
      this.cleared.push(id);
    },
  };
  runCountdown((text) => shown.push(text), timers);
  assert.equal(COUNT_FROM, 3);
  assert.deepEqual(shown, ['3']);
  assert.equal(timers.ticks.length, 1);
  assert.equal(timers.ticks[0].ms, STEP_MS);
  assert.equal(STEP_MS, 1000);

  const tick = timers.ticks[0].fn;
  tick();
  tick();
  assert.deepEqual(shown, ['3', '2', '1']);
  assert.deepEqual(timers.cleared, []);
  tick();
  assert.deepEqual(shown, ['3', '2', '1']);
  assert.deepEqual(timers.cleared, [42]);
});
