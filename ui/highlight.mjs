// The highlight drawing: one routine draws the editor canvas and the marked
// copy. Everything outside the marked rectangles is veiled, each rectangle
// gets a rounded frame that lies wholly outside it, and inside every
// rectangle the capture's own pixels show, also where another rectangle's
// frame crosses it.
//
// Free of the DOM except `markedCopy`, which needs a canvas; the rest runs
// under node with any object that offers the 2D context calls used here.

// Frame width and corner radius are logical pixels of the source display;
// they are multiplied by the display scale when drawn.
export const FRAME_PX = 3;
export const RADIUS_PX = 4;
export const FRAME_COLOR = '#495DCC';
// The selected rectangle's frame (editor only).
export const SELECTED_COLOR = '#FFFFFF';
// The veil over everything outside the rectangles.
export const DIM = 'rgba(0, 0, 0, 0.4)';

// Halves round up (toward positive infinity).
export function roundHalfUp(value) {
  return Math.round(value);
}

// A display scale that can be drawn with: a finite number above zero, else 1
// (a missing, zero or unreadable scale).
export function usableScale(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 1;
}

// Frame line width in bitmap pixels: never thinner than one pixel.
export function frameWidth(scale) {
  return Math.max(1, roundHalfUp(FRAME_PX * scale));
}

// Corner radius of a marked rectangle in bitmap pixels.
export function cornerRadius(scale) {
  return roundHalfUp(RADIUS_PX * scale);
}

// Draws `image` (width x height bitmap pixels, the size of the surface) with
// the rectangles ({ x, y, w, h } in image pixels, in list order) on the 2D
// context `ctx`. `selected` is the index of the selected rectangle, or -1
// for none (always -1 for the marked copy).
export function drawHighlight(ctx, image, rects, scale, selected = -1) {
  const width = image.width;
  const height = image.height;
  const f = frameWidth(scale);
  const r = cornerRadius(scale);

  // The editor draws again and again on the same surface: start from empty,
  // so that the veil never adds up where the image is transparent.
  ctx.clearRect(0, 0, width, height);
  ctx.drawImage(image, 0, 0);
  ctx.fillStyle = DIM;
  ctx.fillRect(0, 0, width, height);

  // The frame is stroked on a path f/2 outside the rectangle, so its inner
  // edge is the rectangle's own edge.
  ctx.lineWidth = f;
  rects.forEach((rect, i) => {
    ctx.strokeStyle = i === selected ? SELECTED_COLOR : FRAME_COLOR;
    ctx.beginPath();
    ctx.roundRect(rect.x - f / 2, rect.y - f / 2, rect.w + f, rect.h + f, r + f / 2);
    ctx.stroke();
  });

  // The unmarked pixels inside every rectangle, over veil and frames alike.
  for (const rect of rects) {
    ctx.save();
    ctx.beginPath();
    ctx.roundRect(rect.x, rect.y, rect.w, rect.h, r);
    ctx.clip();
    ctx.clearRect(rect.x, rect.y, rect.w, rect.h);
    ctx.drawImage(image, 0, 0);
    ctx.restore();
  }
}

// The canvas as PNG bytes.
export function canvasPng(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (blob) resolve(blob);
      else reject(new Error('the marked copy could not be encoded as PNG'));
    }, 'image/png');
  })
    .then((blob) => blob.arrayBuffer())
    .then((buffer) => new Uint8Array(buffer));
}

// The marked copy of a capture: the capture without footer with the
// rectangles drawn at the scale of the footer options and no selection,
// encoded as PNG, then given its footer by `drawFooter(pngBytes, opts)`
// (whose "Highlighted (UTC): " line comes from opts.highlightedAt).
// Resolves to the PNG bytes of the finished copy.
export async function markedCopy(image, rects, opts, drawFooter) {
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no drawing surface for the marked copy');
  drawHighlight(ctx, image, rects, usableScale(opts && opts.scale), -1);
  const png = await canvasPng(canvas);
  return drawFooter(png, opts);
}
