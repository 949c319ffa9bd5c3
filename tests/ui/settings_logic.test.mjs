// The settings page's rules and behaviour, driven through a fake bridge and a
// fake document view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  fieldsFromSettings,
  keyCapLabel,
  permissionView,
  saveRule,
  settingsFromFields,
  startSettingsPage,
  updatesHidden,
} from '../../ui/settings-logic.mjs';

// ---- pure rules -----------------------------------------------------------

test('permission status decides which permission elements show', () => {
  const cases = [
    {
      status: null,
      want: {
        permissionRows: false,
        noPermissionNote: true,
        keyCaps: ['Alt+Shift+1', 'Alt+Shift+2', 'Alt+Shift+3'],
        allowed: { screen_recording: false, accessibility: false },
      },
    },
    {
      status: { screen_recording: true, accessibility: false },
      want: {
        permissionRows: true,
        noPermissionNote: false,
        keyCaps: ['Ctrl+Shift+1', 'Ctrl+Shift+2', 'Ctrl+Shift+3'],
        allowed: { screen_recording: true, accessibility: false },
      },
    },
    {
      status: { screen_recording: false, accessibility: true },
      want: {
        permissionRows: true,
        noPermissionNote: false,
        keyCaps: ['Ctrl+Shift+1', 'Ctrl+Shift+2', 'Ctrl+Shift+3'],
        allowed: { screen_recording: false, accessibility: true },
      },
    },
    // Only a literal true counts as granted.
    {
      status: { screen_recording: 'true', accessibility: 1 },
      want: {
        permissionRows: true,
        noPermissionNote: false,
        keyCaps: ['Ctrl+Shift+1', 'Ctrl+Shift+2', 'Ctrl+Shift+3'],
        allowed: { screen_recording: false, accessibility: false },
      },
    },
  ];
  for (const { status, want } of cases) {
    assert.deepEqual(permissionView(status), want, JSON.stringify(status));
  }
});

test('key caps join the modifiers and the digit with a plus sign', () => {
  assert.equal(keyCapLabel('Ctrl+Shift', 2), 'Ctrl+Shift+2');
  assert.equal(keyCapLabel('Alt+Shift', 3), 'Alt+Shift+3');
});

test('the Updates section hides only for an exact false', () => {
  const cases = [
    [false, true],
    [true, false],
    [undefined, false],
    ['false', false],
    [0, false],
    [null, false],
  ];
  for (const [flag, hidden] of cases) assert.equal(updatesHidden(flag), hidden, String(flag));
});

test('the settings argument is built from the fields in the file order', () => {
  const settings = settingsFromFields({
    name: ' Ada ',
    folder: '/home/ada/Bilder',
    delay: true,
    daily: false,
  });
  assert.deepEqual(Object.keys(settings), [
    'captured_by',
    'save_folder',
    'delay',
    'daily_update_check',
  ]);
  assert.deepEqual(settings, {
    captured_by: ' Ada ',
    save_folder: '/home/ada/Bilder',
    delay: true,
    daily_update_check: false,
  });
});

test('a stored answer rewrites the fields it carries, and only those', () => {
  assert.deepEqual(
    fieldsFromSettings({
      captured_by: 'Ada',
      save_folder: '/srv/shots',
      delay: false,
      daily_update_check: true,
    }),
    { name: 'Ada', folder: '/srv/shots', delay: false, daily: true },
  );
  assert.deepEqual(fieldsFromSettings(null), {
    name: undefined,
    folder: undefined,
    delay: undefined,
    daily: undefined,
  });
});

test('typing in the name saves without a rewrite; a finished change saves and rewrites', () => {
  const cases = [
    ['name', 'input', { rewrite: false }],
    ['name', 'change', { rewrite: true }],
    ['folder', 'change', { rewrite: true }],
    ['delay', 'change', { rewrite: true }],
    ['daily', 'change', { rewrite: true }],
    ['folder', 'input', null],
    ['delay', 'input', null],
    ['name', 'keydown', null],
  ];
  for (const [field, type, want] of cases) {
    assert.deepEqual(saveRule(field, type), want, `${field} ${type}`);
  }
});

// ---- the page, with a fake bridge and view ---------------------------------

const STORED = {
  captured_by: 'Ada',
  save_folder: '/home/ada/Downloads',
  delay: false,
  daily_update_check: true,
};

// A bridge whose answers the test controls. `answers[cmd]` is a function of
// the arguments returning the answer, or throwing a string to reject; with
// `manual` set, each call waits until the test settles it.
function fakeBridge(answers = {}, { manual = false } = {}) {
  const calls = [];
  const pending = [];
  const listeners = new Map();
  const bridge = {
    calls,
    pending,
    invoke(cmd, args) {
      calls.push({ cmd, args: structuredClone(args) });
      const answer = () => {
        const fn = answers[cmd];
        if (!fn) throw `Command ${cmd} not found`;
        return fn(args);
      };
      if (!manual) return new Promise((resolve) => resolve(answer()));
      return new Promise((resolve, reject) => {
        pending.push({
          cmd,
          settle() {
            try {
              resolve(answer());
            } catch (e) {
              reject(e);
            }
          },
        });
      });
    },
    listen(event, handler) {
      calls.push({ cmd: 'listen', args: { event } });
      listeners.set(event, handler);
      return Promise.resolve();
    },
    emit(event, payload) {
      listeners.get(event)({ event, payload });
    },
  };
  return bridge;
}

function fakeView(initial = { name: '', folder: '', delay: false, daily: false }) {
  const view = {
    log: [],
    fields: { ...initial },
    error: '',
    updatesHidden: undefined,
    permissions: undefined,
    handlers: {},
    hideUpdates(hidden) {
      view.log.push('hideUpdates');
      view.updatesHidden = hidden;
    },
    onFieldEvent(h) {
      view.log.push('onFieldEvent');
      view.handlers.field = h;
    },
    onAllow(h) {
      view.log.push('onAllow');
      view.handlers.allow = h;
    },
    onFocus(h) {
      view.log.push('onFocus');
      view.handlers.focus = h;
    },
    readFields: () => ({ ...view.fields }),
    writeFields(values) {
      view.log.push('writeFields');
      for (const [k, v] of Object.entries(values)) if (v !== undefined) view.fields[k] = v;
    },
    setDelay(on) {
      view.fields.delay = on;
    },
    showError(text) {
      view.error = text;
    },
    showPermissions(state) {
      view.permissions = state;
    },
  };
  return view;
}

// Lets every settled promise run its handlers.
const flush = () => new Promise((resolve) => setImmediate(resolve));

function normalizingAnswers(overrides = {}) {
  let stored = { ...STORED };
  return {
    get_settings: () => stored,
    set_settings: ({ settings }) => {
      stored = { ...settings, captured_by: settings.captured_by.trim().slice(0, 100) };
      return stored;
    },
    permission_status: () => ({ screen_recording: true, accessibility: false }),
    start_guide: () => null,
    ...overrides,
  };
}

test('on load the page wires itself, then reads the settings, then the permissions', async () => {
  const bridge = fakeBridge(normalizingAnswers());
  const view = fakeView();
  const page = startSettingsPage({ bridge, view, updatesEnabled: false });
  await page.ready;

  assert.deepEqual(view.log.slice(0, 4), ['hideUpdates', 'onFieldEvent', 'onAllow', 'onFocus']);
  assert.equal(view.updatesHidden, true);
  assert.deepEqual(
    bridge.calls.map((c) => (c.cmd === 'listen' ? `listen ${c.args.event}` : c.cmd)),
    ['listen delay', 'listen permissions', 'get_settings', 'permission_status'],
  );
  assert.deepEqual(view.fields, {
    name: 'Ada',
    folder: '/home/ada/Downloads',
    delay: false,
    daily: true,
  });
  assert.equal(view.permissions.permissionRows, true);
  assert.deepEqual(view.permissions.allowed, { screen_recording: true, accessibility: false });
  assert.equal(view.error, '');
});

test('without the page global the Updates section shows', async () => {
  const view = fakeView();
  await startSettingsPage({ bridge: fakeBridge(normalizingAnswers()), view }).ready;
  assert.equal(view.updatesHidden, false);
});

test('typing saves the raw name and keeps the field; leaving it shows the stored name', async () => {
  const bridge = fakeBridge(normalizingAnswers());
  const view = fakeView();
  await startSettingsPage({ bridge, view, updatesEnabled: true }).ready;
  const writesBefore = view.log.filter((e) => e === 'writeFields').length;

  view.fields.name = '  Grace ';
  view.handlers.field('name', 'input');
  await flush();
  const sent = bridge.calls.at(-1);
  assert.equal(sent.cmd, 'set_settings');
  assert.deepEqual(sent.args, {
    settings: {
      captured_by: '  Grace ',
      save_folder: '/home/ada/Downloads',
      delay: false,
      daily_update_check: true,
    },
  });
  assert.equal(view.fields.name, '  Grace ', 'typing must not rewrite the field');
  assert.equal(view.log.filter((e) => e === 'writeFields').length, writesBefore);

  view.handlers.field('name', 'change');
  await flush();
  assert.equal(view.fields.name, 'Grace');
});

test('each field change saves all four fields and rewrites them from the answer', async () => {
  for (const field of ['folder', 'delay', 'daily']) {
    const bridge = fakeBridge(normalizingAnswers());
    const view = fakeView();
    await startSettingsPage({ bridge, view }).ready;
    view.fields.name = ' Ada L. ';
    view.fields.folder = '/tmp/shots';
    view.fields.delay = true;
    view.fields.daily = false;
    view.handlers.field(field, 'change');
    await flush();
    assert.deepEqual(bridge.calls.at(-1).args.settings, {
      captured_by: ' Ada L. ',
      save_folder: '/tmp/shots',
      delay: true,
      daily_update_check: false,
    });
    assert.deepEqual(view.fields, { name: 'Ada L.', folder: '/tmp/shots', delay: true, daily: false });
  }
});

test('a failed save shows the prefixed error; the next good save clears it', async () => {
  let fail = true;
  const answers = normalizingAnswers();
  const save = answers.set_settings;
  answers.set_settings = (args) => {
    if (fail) throw 'Permission denied (os error 13)';
    return save(args);
  };
  const bridge = fakeBridge(answers);
  const view = fakeView();
  await startSettingsPage({ bridge, view }).ready;

  view.fields.folder = '/root/x';
  view.handlers.field('folder', 'change');
  await flush();
  assert.equal(view.error, 'Settings not saved: Permission denied (os error 13)');
  assert.equal(view.fields.folder, '/root/x', 'a failed save leaves the fields as typed');

  fail = false;
  view.handlers.field('folder', 'change');
  await flush();
  assert.equal(view.error, '');
});

test('a refused call is shown after the save prefix too', async () => {
  const bridge = fakeBridge(
    normalizingAnswers({
      set_settings: () => {
        throw 'Command set_settings not allowed by ACL';
      },
    }),
  );
  const view = fakeView();
  await startSettingsPage({ bridge, view }).ready;
  view.handlers.field('delay', 'change');
  await flush();
  assert.equal(view.error, 'Settings not saved: Command set_settings not allowed by ACL');
});

test('an older save answering late changes nothing', async () => {
  const bridge = fakeBridge(normalizingAnswers(), { manual: true });
  const view = fakeView();
  startSettingsPage({ bridge, view });
  while (bridge.pending.length) bridge.pending.shift().settle();
  await flush();

  // Enter in the name field (change) and typing on (input) right after it.
  view.fields.name = 'Ad';
  view.handlers.field('name', 'change');
  view.fields.name = 'Ada Lovel';
  view.handlers.field('name', 'input');
  const [first, second] = bridge.pending.splice(0);
  second.settle();
  await flush();
  first.settle();
  await flush();
  assert.equal(view.fields.name, 'Ada Lovel', 'the late rewrite must not eat what was typed');
});

test('Allow… starts the guide for its row; a failure shows the bare error text', async () => {
  const bridge = fakeBridge(
    normalizingAnswers({
      start_guide: ({ permission }) => {
        if (permission === 'accessibility') throw 'open failed: exit status: 1';
        return null;
      },
    }),
  );
  const view = fakeView();
  await startSettingsPage({ bridge, view }).ready;

  view.handlers.allow('screen_recording');
  await flush();
  assert.deepEqual(bridge.calls.at(-1), {
    cmd: 'start_guide',
    args: { permission: 'screen_recording' },
  });
  assert.equal(view.error, '');

  view.handlers.allow('accessibility');
  await flush();
  assert.deepEqual(bridge.calls.at(-1), { cmd: 'start_guide', args: { permission: 'accessibility' } });
  assert.equal(view.error, 'open failed: exit status: 1');
});

test('the delay event moves the switch and saves nothing', async () => {
  const bridge = fakeBridge(normalizingAnswers());
  const view = fakeView();
  await startSettingsPage({ bridge, view }).ready;
  const callsBefore = bridge.calls.length;

  bridge.emit('delay', true);
  assert.equal(view.fields.delay, true);
  bridge.emit('delay', false);
  assert.equal(view.fields.delay, false);
  bridge.emit('delay', null);
  assert.equal(view.fields.delay, false);
  await flush();
  assert.equal(bridge.calls.length, callsBefore);
});

test('the permissions event and window focus refresh the rows', async () => {
  let status = { screen_recording: false, accessibility: false };
  const bridge = fakeBridge(normalizingAnswers({ permission_status: () => status }));
  const view = fakeView();
  await startSettingsPage({ bridge, view }).ready;
  assert.deepEqual(view.permissions.allowed, { screen_recording: false, accessibility: false });

  status = { screen_recording: true, accessibility: false };
  bridge.emit('permissions', null);
  await flush();
  assert.deepEqual(view.permissions.allowed, { screen_recording: true, accessibility: false });

  status = { screen_recording: true, accessibility: true };
  view.handlers.focus();
  await flush();
  assert.deepEqual(view.permissions.allowed, { screen_recording: true, accessibility: true });
});

test('a late permission answer does not undo a newer one', async () => {
  const answers = [
    { screen_recording: false, accessibility: false },
    { screen_recording: true, accessibility: false },
  ];
  let n = 0;
  const bridge = fakeBridge(normalizingAnswers({ permission_status: () => answers[n++] }), {
    manual: true,
  });
  const view = fakeView();
  startSettingsPage({ bridge, view });
  view.handlers.focus();
  const checks = bridge.pending.filter((p) => p.cmd === 'permission_status');
  assert.equal(checks.length, 2);
  // The focus check answers "granted" first, the load-time check last.
  n = 1;
  checks[1].settle();
  await flush();
  n = 0;
  checks[0].settle();
  await flush();
  assert.equal(view.permissions.allowed.screen_recording, true);
});

test('a null permission status shows the no-permission note and Alt+Shift caps', async () => {
  const bridge = fakeBridge(normalizingAnswers({ permission_status: () => null }));
  const view = fakeView();
  await startSettingsPage({ bridge, view }).ready;
  assert.equal(view.permissions.permissionRows, false);
  assert.equal(view.permissions.noPermissionNote, true);
  assert.deepEqual(view.permissions.keyCaps, ['Alt+Shift+1', 'Alt+Shift+2', 'Alt+Shift+3']);
});

test('settings that cannot be read are reported and leave the fields alone', async () => {
  const bridge = fakeBridge(
    normalizingAnswers({
      get_settings: () => {
        throw 'no configuration folder';
      },
    }),
  );
  const view = fakeView();
  await startSettingsPage({ bridge, view }).ready;
  assert.equal(view.error, 'Settings not loaded: no configuration folder');
  assert.deepEqual(view.fields, { name: '', folder: '', delay: false, daily: false });
});

// ---- the document ------------------------------------------------------------

const html = readFileSync(new URL('../../ui/settings.html', import.meta.url), 'utf8');
const script = readFileSync(new URL('../../ui/settings.js', import.meta.url), 'utf8');

test('the page carries the texts the user is promised', () => {
  const texts = [
    '<h2 id="permissions-title">Permissions</h2>',
    '<h2 id="captures-title">Captures</h2>',
    '<h2 id="updates-title">Updates</h2>',
    '<h2 id="hotkeys-title">Hotkeys</h2>',
    '>Allow…</button>',
    'Allowed\n',
    '>Screen Recording</span>',
    '<p class="note">Required for every capture.</p>',
    '>Accessibility</span>',
    '<p class="note">Adds window text and the browser URL to the JSON.</p>',
    '>Linux needs no permission for captures.</span>',
    '>Name / initials</label>',
    'Shown in the footer as “Captured by:” and saved as <code>captured_by</code> in the JSON. Leave empty to omit.',
    '>Save folder</label>',
    'Default: your Downloads folder. If the folder is missing or not writable, the capture stops with an error. The app never saves to another folder.</p>',
    '>3 s delay before each capture</label>',
    '>Check for updates once a day</label>',
    'only your IP address and the updater’s version',
    '<span>Region</span><kbd data-digit="1">',
    '<span>Window</span><kbd data-digit="2">',
    '<span>Screen</span><kbd data-digit="3">',
    'The hotkeys are fixed. The tray menu always works.',
  ];
  for (const text of texts) assert.ok(html.includes(text), text);
  assert.ok(!/macOS|Windows needs/.test(html), 'no text about another system');
});

test('every element the script binds exists in the page', () => {
  const ids = [...script.matchAll(/\$\('([a-z-]+)'\)/g)].map((m) => m[1]);
  assert.ok(ids.length >= 8);
  for (const id of ids) assert.ok(html.includes(`id="${id}"`), id);
  for (const permission of ['screen_recording', 'accessibility']) {
    assert.ok(html.includes(`data-permission="${permission}"`), permission);
  }
  assert.match(html, /<input id="captured-by" type="text" maxlength="100" autocomplete="name"/);
  assert.match(html, /<input id="save-folder" type="text" spellcheck="false"/);
  assert.match(html, /<p id="error" role="alert" hidden><\/p>/);
  assert.match(html, /<script type="module" src="\/settings\.js"><\/script>/);
  assert.match(script, /from '\/settings-logic\.mjs'/);
});
