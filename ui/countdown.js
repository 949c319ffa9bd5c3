// The countdown page: counts 3, 2, 1 beside the ring's animation. It calls
// nothing; the program's own timer takes the capture.
import { runCountdown } from '/countdown-logic.mjs';

const seconds = document.getElementById('seconds');
runCountdown((text) => {
  seconds.textContent = text;
});
