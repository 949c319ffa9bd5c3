// Pages that only the pages' desktop test serves beside the program's own
// page store. Each reports what it found with the command "report".
#pragma once

#include <map>
#include <string>

namespace pages_test {

inline const std::map<std::string, std::string> kProbePages = {
    {"/probe-fonts.html", R"html(<!doctype html>
<meta charset="utf-8">
<title>fonts</title>
<script type="module" src="/probe-fonts.js"></script>
)html"},
    // Widths of one text in the footer's font list, in the font the list
    // should land on, and in a proportional font, at the sizes the footer
    // draws; and of a wide and a narrow glyph.
    {"/probe-fonts.js", R"js(
import { MONO, FONT_PX, FOOTER_LINK_PX } from '/footer.js';

const t = window.__TAMBERLYN__;
const ctx = document.createElement('canvas').getContext('2d');
const width = (font, text) => {
  ctx.font = font;
  return ctx.measureText(text).width;
};
const sample = 'Time (UTC): 2026-11-06T10:00:00.000Z Source: WhatsApp · Chat';
const rows = [FONT_PX, FOOTER_LINK_PX, 2 * FONT_PX, 2 * FOOTER_LINK_PX].map((px) => ({
  px,
  mono: width(`${px}px ${MONO}`, sample),
  dejavu: width(`${px}px "DejaVu Sans Mono"`, sample),
  sans: width(`${px}px sans-serif`, sample),
  wide: width(`${px}px ${MONO}`, 'W'),
  narrow: width(`${px}px ${MONO}`, 'i'),
  chars: Array.from(sample).length,
}));
t.invoke('report', { probe: 'fonts', mono: MONO, rows });
)js"},
    {"/probe-countdown.html", R"html(<!doctype html>
<meta charset="utf-8">
<title>countdown probe</title>
<script type="module" src="/probe-countdown.js"></script>
<body></body>
)html"},
    // The countdown page in a frame of the same origin: its title, its
    // styles, and every number it shows until it reaches 1, then a little
    // longer.
    {"/probe-countdown.js", R"js(
const t = window.__TAMBERLYN__;
const frame = document.createElement('iframe');
frame.width = 120;
frame.height = 120;
const loaded = new Promise((ok) => { frame.onload = ok; });
frame.src = '/countdown.html';
document.body.append(frame);
await loaded;

const doc = frame.contentDocument;
const seconds = doc.getElementById('seconds');
const seen = [seconds.textContent];
const reachedOne = new Promise((ok) => {
  if (seconds.textContent === '1') ok();
  new MutationObserver(() => {
    seen.push(seconds.textContent);
    if (seconds.textContent === '1') ok();
  }).observe(seconds, { childList: true, characterData: true, subtree: true });
});
// The ring turns once the count runs: read its style then.
await reachedOne;
const body = getComputedStyle(doc.body);
const sweep = getComputedStyle(doc.querySelector('.sweep'));
const ring = doc.querySelector('.ring').getBoundingClientRect();
const styles = {
  background: body.backgroundColor,
  color: body.color,
  fontSize: body.fontSize,
  fontWeight: body.fontWeight,
  numeric: body.fontVariantNumeric,
  animation: sweep.animationName,
  duration: sweep.animationDuration,
  iterations: sweep.animationIterationCount,
  fill: sweep.animationFillMode,
  timing: sweep.animationTimingFunction,
  stroke: sweep.stroke,
  ring: [ring.width, ring.height],
};
await new Promise((ok) => setTimeout(ok, 1500));
t.invoke('report', { probe: 'countdown', title: doc.title, styles, seen });
)js"},
};

}  // namespace pages_test
