// The footer layout and wrapping, run on the page folder the program carries.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { pageModule } from './page-dir.mjs';

const { wrap, layoutFooter, FOOTER_LINK } = await pageModule('footer.mjs');

const AT = '2026-11-06T10:00:00.000Z';
const TIME = `Time (UTC): ${AT}`;
const URL12 = 'https://a.bc';
const FONT = (px) => `${px}px Menlo, Consolas, "DejaVu Sans Mono", monospace`;

// One pixel (or `px` pixels) per character, in every font.
const perChar = (px = 1) => (text) => Array.from(text).length * px;

function layout({
  capturedBy = '',
  highlightedAt = '',
  appName = '',
  windowTitle = '',
  url = '',
  width = 800,
  scale = 1,
  measure = perChar(),
}) {
  const calls = [];
  const result = layoutFooter(capturedBy, AT, highlightedAt, appName, windowTitle, url, width, scale, (t, font) => {
    calls.push(font);
    return measure(t, font);
  });
  return { ...result, fonts: new Set(calls) };
}

test('the link text is the build setting', () => {
  assert.equal(FOOTER_LINK, process.env.TAMBERLYN_FOOTER_LINK);
  assert.notEqual(FOOTER_LINK, '');
});

test('wrap breaks at any code point and cuts with "…"', () => {
  test('wrap of a text of megabytes measures no more than its drawn lines need', () => {
  // A text of 4 Mi characters against its prefix that fills the lines and
  // starts the next one: same lines, and the same measure calls.
  const widths = (t) => Array.from(t).reduce((w, c) => w + (c === 'W' ? 2 : 1), 0);
  const cases = [
    ['x'.repeat(4 << 20), 20, perChar(), 3, 61],
    ['abcW😀'.repeat(1 << 20), 20, widths, 3, 100],
    [`URL: https://example.org/${'p'.repeat(4 << 20)}`, 774, perChar(6.6), 10, 1200],
  ];
  for (const [text, max, measure, maxLines, prefixLength] of cases) {
    const counted = () => {
      const counter = { calls: 0 };
      counter.measure = (t) => {
        counter.calls += 1;
        return measure(t);
      };
      return counter;
    };
    const prefix = Array.from(text.slice(0, 2 * prefixLength)).slice(0, prefixLength).join('');
    const whole = counted();
    const part = counted();
    const got = wrap(text, max, whole.measure, maxLines);
    const want = wrap(prefix, max, part.measure, maxLines);
    const name = `${text.slice(0, 12)}… / ${max} / ${maxLines}`;
    assert.equal(want.length, maxLines, `${name}: the prefix fills the lines`);
    assert.ok(want[maxLines - 1].endsWith('…'), `${name}: the prefix is cut`);
    assert.deepEqual(got, want, name);
    assert.equal(whole.calls, part.calls, `${name}: measure calls`);
  }
});

const cases = [
    ['abcdef', 3, perChar(), undefined, ['abc', 'def']],
    ['', 3, perChar(), undefined, ['']],
    ['abcdefg', 3, perChar(), undefined, ['abc', 'def', 'g']],
    ['a b c', 3, perChar(), undefined, ['a b', ' c']],
    // A character wider than the line stands alone.
    ['aWb', 3, (t) => Array.from(t).reduce((w, c) => w + (c === 'W' ? 5 : 1), 0), undefined, ['a', 'W', 'b']],
    // Characters outside the BMP are one character each, never split.
    ['😀😀😀', 2, perChar(), undefined, ['😀😀', '😀']],
    ['😀😀😀', 3, (t) => t.length, undefined, ['😀', '😀', '😀']],
    // Exactly maxLines lines: nothing is cut.
    ['abcdef', 3, perChar(), 2, ['abc', 'def']],
    // One line too many: the last kept line makes room for "…".
    ['abcdefg', 3, perChar(), 2, ['abc', 'de…']],
    ['abcdefghijkl', 4, perChar(), 1, ['abc…']],
    // No room even for "…" beside one character: "…" alone.
    ['abcdef', 1, perChar(), 1, ['…']],
  ];
  for (const [text, max, measure, maxLines, want] of cases) {
    assert.deepEqual(wrap(text, max, measure, maxLines), want, `${text} / ${max} / ${maxLines}`);
  }
});

const cases = [
  {
    name: 'source and a short url; the link shares the last line',
    args: { appName: 'WhatsApp', windowTitle: 'Chat', url: URL12 },
    lines: [TIME, 'Source: WhatsApp · Chat', `URL: ${URL12}`],
    linkLine: 2,
    footerHeight: 59,
    canvasWidth: 800,
    pad: 13,
    fonts: [FONT(11), FONT(8.5)],
  },
  {
    name: 'no source: time and url',
    args: { url: URL12 },
    lines: [TIME, `URL: ${URL12}`],
    linkLine: 1,
    footerHeight: 44,
    canvasWidth: 800,
  },
  {
    name: 'no source at scale 2',
    args: { url: URL12, width: 1600, scale: 2 },
    lines: [TIME, `URL: ${URL12}`],
    linkLine: 1,
    footerHeight: 88,
    canvasWidth: 1600,
    pad: 26,
    fonts: [FONT(22), FONT(17)],
  },
  {
    name: 'a capturer comes first',
    args: { capturedBy: 'Ada L.', appName: 'WhatsApp', windowTitle: 'Chat', url: URL12 },
    lines: ['Captured by: Ada L.', TIME, 'Source: WhatsApp · Chat', `URL: ${URL12}`],
    linkLine: 3,
    footerHeight: 74,
  },
  {
    name: 'a marked copy: capturer, time, highlight time',
    args: { capturedBy: 'Ada', highlightedAt: '2026-11-06T10:05:00.000Z', appName: 'WhatsApp' },
    lines: ['Captured by: Ada', TIME, 'Highlighted (UTC): 2026-11-06T10:05:00.000Z', 'Source: WhatsApp'],
    linkLine: 3,
  },
  {
    name: 'a 600-character title takes three source lines, the third cut',
    args: { windowTitle: 'x'.repeat(600), width: 480, measure: perChar(6.6) },
    // 68 characters of 6.6 px fit 454 px; the third line keeps 67 and "…".
    lines: [TIME, `Source: ${'x'.repeat(60)}`, 'x'.repeat(68), `${'x'.repeat(67)}…`],
    canvasWidth: 480,
    maxLineWidth: 480 - 2 * 13,
  },
  {
    name: 'a narrow image is widened to 480',
    args: { width: 30 },
    lines: [TIME],
    canvasWidth: 480,
  },
  {
    name: 'a narrow image at scale 2 is widened to 960',
    args: { width: 60, scale: 2 },
    canvasWidth: 960,
  },
  {
    name: 'no url: the source line is last and carries the link',
    args: { appName: 'WhatsApp', windowTitle: 'Chat' },
    lines: [TIME, 'Source: WhatsApp · Chat'],
    linkLine: 1,
    footerHeight: 44,
  },
  {
    name: 'no url and a 430-character title: the link gets a line of its own',
    args: { windowTitle: 't'.repeat(430), width: 480 },
    lines: [TIME, `Source: ${'t'.repeat(430)}`],
    linkLine: 2,
    footerHeight: 11 + 2 * 15 + 18,
  },
  { name: 'app only', args: { appName: 'WhatsApp', url: URL12 }, lines: [TIME, 'Source: WhatsApp', `URL: ${URL12}`] },
  { name: 'title only', args: { windowTitle: 'Chat', url: URL12 }, lines: [TIME, 'Source: Chat', `URL: ${URL12}`] },
  {
    name: 'nothing but the time',
    args: {},
    lines: [TIME],
    linkLine: 0,
    footerHeight: 29,
  },
  {
    name: 'a url of more than 10,000 characters: ten lines, the tenth cut',
    args: { url: `https://example.org/${'p'.repeat(10_050)}` },
    urlLines: 10,
    lastEndsWithEllipsis: true,
    maxLineWidth: 800 - 2 * 13,
    linkLine: 11,
    footerHeight: 11 + 11 * 15 + 18,
  },
  {
    name: 'a long capturer name wraps without a limit',
    args: { capturedBy: 'n'.repeat(2000), width: 480 },
    // "Captured by: " and 2,000 characters over lines of 454.
    lineCount: Math.ceil((13 + 2000) / 454) + 1,
    maxLineWidth: 454,
  },
  {
    // 800 - 2 x 13 = 774 pixels hold the url line, 13 of padding and the link.
    name: 'the link shares a line that it fills exactly',
    args: { url: 'u'.repeat(774 - 13 - FOOTER_LINK.length - 'URL: '.length) },
    linkLine: 1,
  },
  {
    name: 'one pixel more and the link takes a line of its own',
    args: { url: 'u'.repeat(774 - 13 - FOOTER_LINK.length - 'URL: '.length + 1) },
    lines: [TIME, `URL: ${'u'.repeat(774 - 13 - FOOTER_LINK.length - 'URL: '.length + 1)}`],
    linkLine: 2,
  },
  {
    name: 'the link is measured in the link font',
    args: { url: URL12, measure: (t, font) => (font === FONT(8.5) ? 10_000 : Array.from(t).length) },
    lines: [TIME, `URL: ${URL12}`],
    linkLine: 2,
  },
  {
    name: 'halves round up: height 43.5 at scale 1.5',
    args: { width: 2000, scale: 1.5 },
    lines: [TIME],
    footerHeight: 44,
    pad: 19.5,
  },
  {
    name: 'halves round up: width 487.5 at scale 65/64',
    args: { width: 10, scale: 65 / 64 },
    canvasWidth: 488,
  },
];

test('footer layout: lines, link line, height and width', () => {
  for (const c of cases) {
    const got = layout(c.args);
    const measure = c.args.measure ?? perChar();
    const msg = c.name;
    if (c.lines) assert.deepEqual(got.lines, c.lines, msg);
    if (c.lineCount !== undefined) assert.equal(got.lines.length, c.lineCount, msg);
    if (c.linkLine !== undefined) assert.equal(got.linkLine, c.linkLine, msg);
    if (c.footerHeight !== undefined) assert.equal(got.footerHeight, c.footerHeight, msg);
    if (c.canvasWidth !== undefined) assert.equal(got.canvasWidth, c.canvasWidth, msg);
    if (c.pad !== undefined) assert.equal(got.pad, c.pad, msg);
    if (c.fonts) {
      assert.equal(got.textFont, c.fonts[0], msg);
      assert.equal(got.linkFont, c.fonts[1], msg);
      assert.deepEqual([...got.fonts].sort(), [...c.fonts].sort(), msg);
    }
    if (c.maxLineWidth !== undefined) {
      for (const line of got.lines) assert.ok(measure(line, got.textFont) <= c.maxLineWidth, `${msg}: ${line}`);
    }
    if (c.urlLines !== undefined) {
      const first = got.lines.findIndex((l) => l.startsWith('URL: '));
      const urlLines = got.lines.slice(first);
      assert.equal(urlLines.length, c.urlLines, msg);
      assert.ok(urlLines.at(-1).endsWith('…'), msg);
    }
    if (!c.args.url) assert.ok(!got.lines.some((l) => l.startsWith('URL:')), msg);
    // The height always follows the link line.
    assert.equal(got.footerHeight, Math.round((11 + got.linkLine * 15 + 18) * (c.args.scale ?? 1)), msg);
  }
});
