// The footer under every capture: a coloured band that says who captured
// it, when (UTC), from which application and window, from which URL, with
// the link text at the right. The layout is pure (it runs under node as
// well); drawFooter needs the web engine's canvas.
//
// All widths handed to and returned by the layout are bitmap pixels; the
// constants below are logical pixels and are multiplied by the source
// display's scale.

import { FOOTER_LINK } from './footer-link.mjs';

export { FOOTER_LINK };

export const FIRST_LINE_PX = 11; // footer top to the centre of the first line
export const LINE_PX = 15; // between line centres
export const BOTTOM_PX = 18; // centre of the last line to the footer bottom
export const MAX_URL_LINES = 10;
export const MAX_SOURCE_LINES = 3;
export const FONT_PX = 11;
export const PAD_PX = 13;
export const MIN_WIDTH_PX = 480;
export const FOOTER_COLOR = '#495DCC';
export const FOOTER_LINK_PX = 8.5;
// Fonts that measure alike wherever the pages run; on Linux the first two
// are missing and DejaVu Sans Mono draws.
export const MONO = 'Menlo, Consolas, "DejaVu Sans Mono", monospace';

const ELLIPSIS = '…';
const TEXT_COLOR = '#FFFFFF';
const LINK_COLOR = 'rgba(255, 255, 255, 0.7)';
const IMAGE_GROUND = '#FFFFFF';

// Halves go up: 2.5 -> 3.
const roundHalfUp = (x) => Math.round(x);

// The lines of `text` broken at any character (code point) so that each
// fits `maxWidth` as `measure(line)` tells; a character wider than that
// stands alone. With more than `maxLines` lines the last one kept is cut
// to make room for "…".
//
// The walk ends at the first character of the line after the last one kept:
// the rest of the text would only be measured to be left out, so a title of
// megabytes costs what its drawn lines cost.
export function wrap(text, maxWidth, measure, maxLines = Infinity) {
  const lines = [];
  let line = '';
  let cut = false;
  for (const ch of text) {
    if (line !== '' && measure(line + ch) > maxWidth) {
      lines.push(line);
      line = '';
      if (lines.length >= maxLines) {
        cut = true;
        break;
      }
    }
    line += ch;
  }
  if (!cut) {
    lines.push(line);
    if (lines.length <= maxLines) return lines;
  }

  const kept = lines.slice(0, maxLines);
  const last = Array.from(kept[kept.length - 1]);
  while (last.length > 0 && measure(last.join('') + ELLIPSIS) > maxWidth) last.pop();
  kept[kept.length - 1] = last.join('') + ELLIPSIS;
  return kept;
}

// The footer's layout for an image `imageWidthPx` wide from a display of
// `scale` bitmap pixels per logical pixel. `measure(text, font)` gives a
// text's width in bitmap pixels.
export function layoutFooter(
  capturedBy,
  capturedAt,
  highlightedAt,
  appName,
  windowTitle,
  url,
  imageWidthPx,
  scale,
  measure,
) {
  const canvasWidth = Math.max(imageWidthPx, roundHalfUp(MIN_WIDTH_PX * scale));
  const pad = PAD_PX * scale;
  const maxWidth = canvasWidth - 2 * pad;
  const textFont = `${FONT_PX * scale}px ${MONO}`;
  const linkFont = `${FOOTER_LINK_PX * scale}px ${MONO}`;
  const m = (t) => measure(t, textFont);

  const source = [appName, windowTitle].filter((part) => part !== '').join(' · ');

  const lines = [];
  if (capturedBy !== '') lines.push(...wrap(`Captured by: ${capturedBy}`, maxWidth, m));
  lines.push(`Time (UTC): ${capturedAt}`);
  if (highlightedAt !== '') lines.push(`Highlighted (UTC): ${highlightedAt}`);
  if (source !== '') lines.push(...wrap(`Source: ${source}`, maxWidth, m, MAX_SOURCE_LINES));
  if (url !== '') lines.push(...wrap(`URL: ${url}`, maxWidth, m, MAX_URL_LINES));

  const last = lines.length - 1;
  const linkWidth = measure(FOOTER_LINK, linkFont);
  const linkLine = m(lines[last]) + pad + linkWidth <= maxWidth ? last : lines.length;

  const footerHeight = roundHalfUp((FIRST_LINE_PX + linkLine * LINE_PX + BOTTOM_PX) * scale);
  return { lines, linkLine, footerHeight, canvasWidth, pad, textFont, linkFont };
}

// A footer option as text: absent or null counts as empty.
const optionText = (value) => (value === undefined || value === null ? '' : String(value));

// The scale the footer is drawn at: a missing, zero, negative or non-numeric
// value draws at 1 rather than with invisible type.
function drawScale(value) {
  const scale = Number(value);
  return Number.isFinite(scale) && scale > 0 ? scale : 1;
}

async function decodePng(bytes) {
  const blob = new Blob([bytes], { type: 'image/png' });
  return createImageBitmap(blob);
}

function encodePng(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (blob) resolve(blob);
      else reject(new Error('the image could not be encoded as PNG'));
    }, 'image/png');
  });
}

// The PNG `bytes` (ArrayBuffer or typed array) with the footer for `opts`
// (the footer options: capturedBy, capturedAt, appName, windowTitle, url,
// scale, highlightedAt) drawn below it, as PNG bytes (Uint8Array).
export async function drawFooter(bytes, opts) {
  const image = await decodePng(bytes);
  const w = image.width;
  const h = image.height;
  const scale = drawScale(opts.scale);

  const scratch = document.createElement('canvas').getContext('2d');
  const measure = (t, font) => {
    scratch.font = font;
    return scratch.measureText(t).width;
  };
  const layout = layoutFooter(
    optionText(opts.capturedBy),
    optionText(opts.capturedAt),
    optionText(opts.highlightedAt),
    optionText(opts.appName),
    optionText(opts.windowTitle),
    optionText(opts.url),
    w,
    scale,
    measure,
  );

  const canvas = document.createElement('canvas');
  canvas.width = layout.canvasWidth;
  canvas.height = h + layout.footerHeight;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no canvas to draw on');
  ctx.fillStyle = IMAGE_GROUND;
  ctx.fillRect(0, 0, layout.canvasWidth, h);
  ctx.drawImage(image, 0, 0);
  if (typeof image.close === 'function') image.close();

  ctx.fillStyle = FOOTER_COLOR;
  ctx.fillRect(0, h, layout.canvasWidth, layout.footerHeight);

  const centre = (i) => h + (FIRST_LINE_PX + i * LINE_PX) * scale;
  ctx.textBaseline = 'middle';
  ctx.font = layout.textFont;
  ctx.fillStyle = TEXT_COLOR;
  ctx.textAlign = 'left';
  layout.lines.forEach((line, i) => ctx.fillText(line, layout.pad, centre(i)));

  ctx.font = layout.linkFont;
  ctx.fillStyle = LINK_COLOR;
  ctx.textAlign = 'right';
  ctx.fillText(FOOTER_LINK, layout.canvasWidth - layout.pad, centre(layout.linkLine));

  const png = await encodePng(canvas);
  return new Uint8Array(await png.arrayBuffer());
}
