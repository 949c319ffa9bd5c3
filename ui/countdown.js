// The countdown page: counts 3, 2, 1 beside the ring's animation. It calls
// nothing; the program's own timer takes the capture.
import { runCountdown } from '/countdown-logic.mjs';

// The count and the ring start as the panel shows: the program maps it once
// the page has loaded and shows it once its first frame is drawn, which is
// the second animation frame (a hidden page gets none).
const seconds = document.getElementById('seconds');
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    document.body.classList.add('counting');
    runCountdown((text) => {
      seconds.textContent = text;
    });
  }),
);
