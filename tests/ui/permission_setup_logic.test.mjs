// The permission-setup page's rules and behaviour, driven through a fake
// bridge whose answers the test releases one by one, and a fake view.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  READY,
  STEPS,
  STATUS_ERROR_PREFIX,
  startSetupPage,
  stepLine,
  stepView,
  targetStep,
} from '../../ui/permission-setup-logic.mjs';

// ---- pure rules -----------------------------------------------------------

test('the target step is the first permission not granted, else the last step', () => {
  const cases = [
    [{ screen_recording: false, accessibility: false }, 'screen_recording'],
    [{ screen_recording: false, accessibility: true }, 'screen_recording'],
    [{ screen_recording: true, accessibility: false }, 'accessibility'],
    [{ screen_recording: true, accessibility: true }, null],
    // Only a literal true counts as granted.
    [{ screen_recording: 'true', accessibility: 1 }, 'screen_recording'],
    [{}, 'screen_recording'],
    // A platform without these permissions has nothing to set up.
    [null, null],
  ];
  for (const [status, key] of cases) {
    assert.equal(targetStep(status).key, key, JSON.stringify(status));
  }
  assert.deepEqual(STEPS.map(stepLine), ['Step 1 of 2', 'Step 2 of 2']);
  assert.equal(stepLine(READY), null);
  assert.deepEqual(
    [...STEPS, READY].map((s) => [s.primary, s.skip, s.instructions === null]),
    [
      ['Open Settings', false, false],
      ['Turn On Accessibility', true, false],
      ['Done', false, true],
    ],
  );
});

// The texts say only what is true on this desktop: the settings program shows
// nothing about the session type, and the accessibility switch is the
// desktop's own setting, which outlasts the session.
test('every step shows its own texts', () => {
  assert.deepEqual([...STEPS, READY].map(stepView), [
    {
      stepLine: 'Step 1 of 2',
      heading: 'Allow Screen Recording',
      description: 'Tamberlyn Screenshot needs this permission to take screenshots.',
      instructions:
        'The X server does not let this app read the screen. Sign in to an X11 session, then ' +
        'return here. Setup will pick up where you left off.',
      primary: 'Open Settings',
      skip: false,
    },
    {
      stepLine: 'Step 2 of 2',
      heading: 'Allow Accessibility',
      description:
        'This optional permission adds window text and the browser URL to your capture records.',
      instructions:
        'This turns on the desktop’s accessibility support, which lets apps read the text of ' +
        'other windows. You can also grant access later from the app’s Settings.',
      primary: 'Turn On Accessibility',
      skip: true,
    },
    {
      stepLine: null,
      heading: 'You’re ready to capture',
      description:
        'Press Ctrl+Shift+1 to capture a region, or choose a capture mode from the tray icon.',
      instructions: null,
      primary: 'Done',
      skip: false,
    },
  ]);
});

// ---- behaviour ------------------------------------------------------------

// A bridge whose every call waits until the test answers it.
function fakeBridge() {
  const calls = [];
  const listeners = {};
  return {
    calls,
    listeners,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject }));
    },
    listen(event, handler) {
      listeners[event] = handler;
      return Promise.resolve(() => {});
    },
    // The oldest unanswered call of this command.
    next(cmd) {
      const i = calls.findIndex((c) => c.cmd === cmd && !c.done);
      assert.ok(i >= 0, `no pending ${cmd}`);
      calls[i].done = true;
      return calls[i];
    },
    pending(cmd) {
      return calls.filter((c) => c.cmd === cmd && !c.done).length;
    },
  };
}

function fakeView() {
  const v = {
    log: [],
    statusError: '',
    error: '',
    busy: false,
    handlers: {},
    showStep(s) {
      v.log.push(`step ${s.heading}`);
      v.error = '';
    },
    showRetry() {
      v.log.push('retry');
    },
    setStatusError(text) {
      v.statusError = text;
    },
    setError(text) {
      v.error = text;
    },
    setBusy(busy) {
      v.busy = busy;
    },
    onPrimary(h) {
      v.handlers.primary = h;
    },
    onSkip(h) {
      v.handlers.skip = h;
    },
    onFocus(h) {
      v.handlers.focus = h;
    },
  };
  return v;
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const status = (screen_recording, accessibility) => ({ screen_recording, accessibility });

test('the first answer shows its step; a newer check wins over an older answer', async () => {
  const bridge = fakeBridge();
  const view = fakeView();
  const page = startSetupPage({ bridge, view });
  assert.equal(page.step(), undefined);

  view.handlers.focus(); // a second check while the first is under way
  const first = bridge.next('permission_status');
  const second = bridge.next('permission_status');
  second.resolve(status(true, true));
  await settle();
  first.resolve(status(false, false));
  await settle();
  assert.deepEqual(view.log, ['step You’re ready to capture']);
  assert.equal(page.step(), READY);

  // A stale failure is dropped too.
  bridge.listeners.permissions({ event: 'permissions', payload: null });
  view.handlers.focus();
  const stale = bridge.next('permission_status');
  const fresh = bridge.next('permission_status');
  fresh.resolve(status(true, false));
  await settle();
  stale.reject('late');
  await settle();
  assert.equal(view.statusError, '');
  assert.deepEqual(view.log, ['step You’re ready to capture', 'step Allow Accessibility']);
});

test('a check that finds the same step only clears the status error', async () => {
  const bridge = fakeBridge();
  const view = fakeView();
  startSetupPage({ bridge, view });
  bridge.next('permission_status').resolve(status(false, true));
  await settle();
  view.error = 'open failed: exit status: 1';
  view.statusError = STATUS_ERROR_PREFIX + 'earlier';

  view.handlers.focus();
  bridge.next('permission_status').resolve(status(false, false));
  await settle();
  assert.deepEqual(view.log, ['step Allow Screen Recording']);
  assert.equal(view.statusError, '');
  assert.equal(view.error, 'open failed: exit status: 1');
});

test('a failed check offers "Try again" only while no step was shown', async () => {
  const bridge = fakeBridge();
  const view = fakeView();
  startSetupPage({ bridge, view });
  bridge.next('permission_status').reject('no bus');
  await settle();
  assert.equal(view.statusError, 'Could not check permissions. no bus');
  assert.deepEqual(view.log, ['retry']);

  view.handlers.primary(); // "Try again" checks again
  bridge.next('permission_status').resolve(status(true, false));
  await settle();
  assert.equal(view.statusError, '');
  assert.deepEqual(view.log, ['retry', 'step Allow Accessibility']);

  view.handlers.focus();
  bridge.next('permission_status').reject(new Error('gone'));
  await settle();
  assert.equal(view.statusError, 'Could not check permissions. gone');
  assert.deepEqual(view.log, ['retry', 'step Allow Accessibility'], 'no second retry');
});

test('each step’s buttons run their command; presses during a command are ignored', async () => {
  const bridge = fakeBridge();
  const view = fakeView();
  const page = startSetupPage({ bridge, view });
  bridge.next('permission_status').resolve(status(false, false));
  await settle();

  view.handlers.primary();
  assert.equal(view.busy, true);
  view.handlers.primary();
  view.handlers.skip();
  assert.equal(bridge.pending('start_guide'), 1);
  assert.equal(bridge.pending('finish_permission_setup'), 0);
  const guide = bridge.next('start_guide');
  assert.deepEqual(guide.args, { permission: 'screen_recording' });
  guide.reject('open failed: exit status: 1');
  await settle();
  assert.equal(view.error, 'open failed: exit status: 1');
  assert.equal(view.busy, false);

  // The guide ended granted: the event moves the page on.
  bridge.listeners.permissions({ event: 'permissions', payload: null });
  bridge.next('permission_status').resolve(status(true, false));
  await settle();
  assert.equal(page.step().key, 'accessibility');
  assert.equal(view.error, '', 'a new step clears the error line');

  view.handlers.primary();
  assert.deepEqual(bridge.next('start_guide').args, { permission: 'accessibility' });
  await settle();
  assert.equal(view.busy, true);
  bridge.calls.at(-1).resolve(null);
  await settle();
  assert.equal(view.busy, false);

  view.handlers.skip();
  assert.deepEqual(bridge.next('finish_permission_setup').args, {});

  // The last step's button finishes too; its failure shows and re-enables.
  await settle();
  bridge.calls.at(-1).resolve(null);
  view.handlers.focus();
  bridge.next('permission_status').resolve(status(true, true));
  await settle();
  view.handlers.primary();
  bridge.next('finish_permission_setup').reject('Permission denied');
  await settle();
  assert.equal(view.error, 'Permission denied');
  assert.equal(view.busy, false);
});
