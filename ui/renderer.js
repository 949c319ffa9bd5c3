// The hidden renderer page: fetches the footer options and the capture PNG
// of the program's current footer job, draws the footer and hands the
// finished PNG back. Any failure goes back as {"error": text} instead.
import { drawFooter } from '/footer.js';

const bridge = window.__TAMBERLYN__;

function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string' && reason.message !== '') return reason.message;
  return String(reason);
}

async function render() {
  try {
    const opts = await bridge.invoke('render_opts');
    const input = await bridge.invoke('render_input');
    const png = await drawFooter(input, opts);
    await bridge.invoke('render_output', png);
  } catch (reason) {
    // Includes a refused hand-back of the PNG, so the program hears of the
    // failure at once instead of waiting for the page.
    await bridge.invoke('render_output', { error: errorText(reason) });
  }
}

render();
