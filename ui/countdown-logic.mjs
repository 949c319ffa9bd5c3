// The countdown page's numbers, free of the DOM so that they run under node
// as well as in the page. countdown.js binds them to the document.
//
// The page only shows the count; the capture itself waits for the program's
// own three-second timer.

export const COUNT_FROM = 3;
export const STEP_MS = 1000;

// Shows COUNT_FROM at once, then every STEP_MS one less while that is above
// zero; at zero the timer stops and nothing more is shown. `timers` supplies
// setInterval and clearInterval.
export function runCountdown(show, timers = globalThis) {
  let n = COUNT_FROM;
  show(String(n));
  const id = timers.setInterval(() => {
    n -= 1;
    if (n > 0) {
      show(String(n));
    } else {
      timers.clearInterval(id);
    }
  }, STEP_MS);
  return id;
}
