// The permission-setup page's rules, free of the DOM so that they run under
// node as well as in the page. permission-setup.js binds them to the
// document.
//
// The page talks to the program through a bridge with
//   invoke(cmd, args) -> Promise (rejects with the error text)
//   listen(event, handler) -> Promise
// and to the document through a `view` (see startSetupPage).

// The permission steps, in order, and the last step.
export const STEPS = Object.freeze([
  Object.freeze({
    key: 'screen_recording',
    position: 1,
    heading: 'Allow Screen Recording',
    description: 'Tamberlyn Screenshot needs this permission to take screenshots.',
    instructions:
      'The X server does not let this app read the screen. Sign in to an X11 session, then ' +
      'return here. Setup will pick up where you left off.',
    primary: 'Open Settings',
    skip: false,
  }),
  Object.freeze({
    key: 'accessibility',
    position: 2,
    heading: 'Allow Accessibility',
    description:
      'This optional permission adds window text and the browser URL to your capture records.',
    instructions:
      'This turns on the desktop’s accessibility support, which lets apps read the text of ' +
      'other windows. You can also grant access later from the app’s Settings.',
    primary: 'Turn On Accessibility',
    skip: true,
  }),
]);

export const READY = Object.freeze({
  key: null,
  position: null,
  heading: 'You’re ready to capture',
  description:
    'Press Ctrl+Shift+1 to capture a region, or choose a capture mode from the tray icon.',
  instructions: null,
  primary: 'Done',
  skip: false,
});

export const RETRY = 'Try again';
export const STATUS_ERROR_PREFIX = 'Could not check permissions. ';

// A rejected call's reason as text.
export function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

// The step for an answer of "permission_status": the first permission that
// is not granted (only a literal true counts), else the last step. A
// platform without these permissions (null) has nothing to set up.
export function targetStep(status) {
  if (status === null) return READY;
  for (const step of STEPS) {
    if (!status || status[step.key] !== true) return step;
  }
  return READY;
}

// "Step 1 of 2"; none for the last step.
export function stepLine(step) {
  return step.position === null ? null : `Step ${step.position} of ${STEPS.length}`;
}

// What the page shows for a step: every text (null: the line is hidden) and
// whether "Skip for now" shows.
export function stepView(step) {
  return {
    stepLine: stepLine(step),
    heading: step.heading,
    description: step.description,
    instructions: step.instructions,
    primary: step.primary,
    skip: step.skip,
  };
}

// The page's behaviour. `view` is the document side:
//   showStep(stepView)     sets the step's texts and buttons, empties the
//                          "error" line and moves the focus to the heading
//   showRetry()            shows the primary button as "Try again"
//   setStatusError(text)   the "status-error" line ('' empties and hides it)
//   setError(text)         the "error" line ('' empties and hides it)
//   setBusy(busy)          disables or enables both buttons
//   onPrimary(handler), onSkip(handler), onFocus(handler)
// Returns the actions, for the page and for tests.
export function startSetupPage({ bridge, view }) {
  function call(fn) {
    try {
      return Promise.resolve(fn());
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // The step shown; undefined until the first answer.
  let current;
  // Answers can overtake each other; only the newest check may change the page.
  let refreshSeq = 0;
  // While a command runs, the buttons are disabled and presses are ignored.
  let busy = false;

  function refresh() {
    const seq = ++refreshSeq;
    return call(() => bridge.invoke('permission_status', {})).then(
      (status) => {
        if (seq !== refreshSeq) return;
        view.setStatusError('');
        const target = targetStep(status);
        if (target === current) return;
        current = target;
        view.showStep(stepView(target));
      },
      (reason) => {
        if (seq !== refreshSeq) return;
        view.setStatusError(STATUS_ERROR_PREFIX + errorText(reason));
        if (current === undefined) view.showRetry();
      },
    );
  }

  function run(command, args) {
    if (busy) return Promise.resolve();
    busy = true;
    view.setBusy(true);
    view.setError('');
    return call(() => bridge.invoke(command, args))
      .then(
        () => {},
        (reason) => view.setError(errorText(reason)),
      )
      .finally(() => {
        busy = false;
        view.setBusy(false);
      });
  }

  function primary() {
    if (current === undefined) return refresh();
    if (current === READY) return run('finish_permission_setup', {});
    return run('start_guide', { permission: current.key });
  }

  function skip() {
    return run('finish_permission_setup', {});
  }

  view.onPrimary(() => {
    primary();
  });
  view.onSkip(() => {
    skip();
  });
  view.onFocus(() => {
    refresh();
  });
  // A refused subscription leaves the page working on focus alone.
  const subscribed = call(() => bridge.listen('permissions', () => refresh())).catch(() => {});
  const refreshed = refresh();

  return {
    refresh,
    primary,
    skip,
    step: () => current,
    ready: Promise.all([subscribed, refreshed]),
  };
}
