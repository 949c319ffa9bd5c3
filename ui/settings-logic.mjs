// The settings page's rules, free of the DOM so that they run under node as
// well as in the page. settings.js binds them to the document.
//
// The page talks to the program through a bridge with
//   invoke(cmd, args) -> Promise (rejects with the error text)
//   listen(event, handler) -> Promise; handler receives { event, payload }
// and to the document through a `view` (see startSettingsPage).

// The two permission rows, in page order.
export const PERMISSIONS = Object.freeze(['screen_recording', 'accessibility']);

// The hotkey cells, in page order: the cell's name and its digit.
export const HOTKEYS = Object.freeze([
  Object.freeze({ name: 'Region', digit: 1 }),
  Object.freeze({ name: 'Window', digit: 2 }),
  Object.freeze({ name: 'Screen', digit: 3 }),
]);

export const SAVE_ERROR_PREFIX = 'Settings not saved: ';
export const LOAD_ERROR_PREFIX = 'Settings not loaded: ';

// The four fields, by the name the view gives them.
export const FIELDS = Object.freeze(['name', 'folder', 'delay', 'daily']);

// A rejected call's reason as text: the bridge rejects with a string; anything
// else (a thrown Error, say) is shown by its message.
export function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

// The "Updates" section is hidden only when the page global is exactly false;
// a missing global leaves it shown.
export function updatesHidden(flag) {
  return flag === false;
}

// The modifiers shown on the key caps: a platform without the two permissions
// (status null) uses Alt+Shift, every other Ctrl+Shift.
export function hotkeyModifiers(status) {
  return status === null ? 'Alt+Shift' : 'Ctrl+Shift';
}

export function keyCapLabel(modifiers, digit) {
  return `${modifiers}+${digit}`;
}

// What the page shows for an answer of "permission_status":
//   permissionRows   the section with the two permission rows
//   noPermissionNote the section for a platform without these permissions
//   keyCaps          the three key-cap texts, in HOTKEYS order
//   allowed          per permission: true shows the "Allowed" badge and hides
//                    the "Allow…" button, false the reverse
export function permissionView(status) {
  const none = status === null;
  const modifiers = hotkeyModifiers(status);
  const allowed = {};
  for (const permission of PERMISSIONS) {
    allowed[permission] = !none && typeof status === 'object' && status[permission] === true;
  }
  return {
    permissionRows: !none,
    noPermissionNote: none,
    keyCaps: HOTKEYS.map((h) => keyCapLabel(modifiers, h.digit)),
    allowed,
  };
}

// The "settings" argument of "set_settings" from the four fields, keys in the
// order of the settings file.
export function settingsFromFields(fields) {
  return {
    captured_by: String(fields.name ?? ''),
    save_folder: String(fields.folder ?? ''),
    delay: fields.delay === true,
    daily_update_check: fields.daily === true,
  };
}

// The four fields from a stored settings answer. A member the answer lacks
// leaves its field as it is (undefined here).
export function fieldsFromSettings(settings) {
  const s = settings && typeof settings === 'object' ? settings : {};
  return {
    name: typeof s.captured_by === 'string' ? s.captured_by : undefined,
    folder: typeof s.save_folder === 'string' ? s.save_folder : undefined,
    delay: typeof s.delay === 'boolean' ? s.delay : undefined,
    daily: typeof s.daily_update_check === 'boolean' ? s.daily_update_check : undefined,
  };
}

// Which events save, and whether the fields are then rewritten from the
// stored answer: typing in the name field saves as it is typed (a rewrite
// would move the caret and eat a trailing blank); a finished change of any
// field saves and shows what was stored. Anything else: null, no save.
export function saveRule(field, eventType) {
  if (eventType === 'input' && field === 'name') return { rewrite: false };
  if (eventType === 'change' && FIELDS.includes(field)) return { rewrite: true };
  return null;
}

// The page's behaviour. `view` is the document side:
//   hideUpdates(hidden)          hide or show the "Updates" section
//   onFieldEvent(handler)        handler(field, eventType) for input/change
//   onAllow(handler)             handler(permission) for an "Allow…" click
//   onFocus(handler)             handler() whenever the window gains focus
//   readFields()                 { name, folder, delay, daily }
//   writeFields(fields)          sets every field that is not undefined
//   setDelay(on)                 sets the delay switch
//   showError(text)              the error line ('' empties and hides it)
//   showPermissions(view)        applies a permissionView
// Returns the actions, for the page and for tests.
export function startSettingsPage({ bridge, view, updatesEnabled }) {
  // A bridge call as a promise, also when the bridge throws instead of
  // rejecting (or is missing).
  function call(fn) {
    try {
      return Promise.resolve(fn());
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Answers can overtake each other; only the newest save and the newest
  // permission check may change the page.
  let saveSeq = 0;
  let refreshSeq = 0;

  function save(rewrite) {
    const seq = ++saveSeq;
    const settings = settingsFromFields(view.readFields());
    return call(() => bridge.invoke('set_settings', { settings })).then(
      (stored) => {
        if (seq !== saveSeq) return;
        view.showError('');
        if (rewrite) view.writeFields(fieldsFromSettings(stored));
      },
      (reason) => {
        if (seq !== saveSeq) return;
        view.showError(SAVE_ERROR_PREFIX + errorText(reason));
      },
    );
  }

  function startGuide(permission) {
    return call(() => bridge.invoke('start_guide', { permission })).then(
      () => {},
      (reason) => view.showError(errorText(reason)),
    );
  }

  function refreshPermissions() {
    const seq = ++refreshSeq;
    return call(() => bridge.invoke('permission_status', {})).then(
      (status) => {
        if (seq !== refreshSeq) return;
        view.showPermissions(permissionView(status));
      },
      // The rows keep what they showed; the next focus asks again.
      () => {},
    );
  }

  function loadSettings() {
    return call(() => bridge.invoke('get_settings', {})).then(
      (stored) => view.writeFields(fieldsFromSettings(stored)),
      (reason) => view.showError(LOAD_ERROR_PREFIX + errorText(reason)),
    );
  }

  function onDelay(payload) {
    if (typeof payload === 'boolean') view.setDelay(payload);
  }

  function subscribe(event, handler) {
    // A refused subscription leaves the page working without that event.
    return call(() =>
      bridge.listen(event, (message) => handler(message ? message.payload : undefined)),
    ).catch(() => {});
  }

  view.hideUpdates(updatesHidden(updatesEnabled));
  view.onFieldEvent((field, eventType) => {
    const rule = saveRule(field, eventType);
    if (rule) save(rule.rewrite);
  });
  view.onAllow((permission) => {
    startGuide(permission);
  });
  const delaySubscribed = subscribe('delay', onDelay);
  view.onFocus(() => {
    refreshPermissions();
  });
  const permissionsSubscribed = subscribe('permissions', () => {
    refreshPermissions();
  });
  const loaded = loadSettings();
  const refreshed = refreshPermissions();

  return {
    save,
    startGuide,
    refreshPermissions,
    onDelay,
    ready: Promise.all([delaySubscribed, permissionsSubscribed, loaded, refreshed]),
  };
}
