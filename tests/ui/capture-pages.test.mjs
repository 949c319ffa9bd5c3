// The capture pages as documents: their titles and texts, scripts only from
// files (the pages' policy runs no inline script), nothing written into a
// page as HTML.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';

const ui = (name) => new URL(`../../ui/${name}`, import.meta.url);
const read = (name) => readFileSync(ui(name), 'utf8');

const PAGES = [
  {
    page: 'renderer.html',
    title: 'Tamberlyn Screenshot renderer',
    scripts: ['/renderer.js'],
    styles: [],
    texts: ['<body></body>'],
  },
  {
    page: 'overlay.html',
    title: 'Tamberlyn Screenshot region',
    scripts: ['/overlay.js'],
    styles: ['/overlay.css'],
    texts: ['<div id="hint">Drag to select a region. <kbd>Esc</kbd> cancels.</div>'],
  },
  {
    page: 'countdown.html',
    title: 'Tamberlyn Screenshot countdown',
    scripts: ['/countdown.js'],
    styles: ['/countdown.css'],
    texts: ['<span id="seconds">3</span>'],
  },
];

test('each capture page has its title, texts, and scripts and styles from files', () => {
  for (const { page, title, scripts, styles, texts } of PAGES) {
    const html = read(page);
    assert.equal(html.match(/<title>([^<]*)<\/title>/)[1], title, page);
    for (const text of texts) assert.ok(html.includes(text), `${page}: ${text}`);

    const tags = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.deepEqual(
      tags.map(([, attrs]) => attrs.match(/\bsrc="([^"]+)"/)?.[1]),
      scripts,
      `${page}: scripts`,
    );
    for (const [, attrs, body] of tags) {
      assert.match(attrs, /\btype="module"/, page);
      assert.equal(body.trim(), '', `${page}: no inline script`);
    }
    assert.deepEqual(
      [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]),
      styles,
      `${page}: styles`,
    );
    assert.doesNotMatch(html, /\son[a-z]+=/i, `${page}: no inline event handler`);
    assert.doesNotMatch(html, /<style|\sstyle=/i, `${page}: no inline style`);
    for (const file of [...scripts, ...styles]) assert.ok(existsSync(ui(file.slice(1))), file);

    // Every element a script binds by id is in its page.
    for (const script of scripts) {
      const ids = [...read(script.slice(1)).matchAll(/(?:\$|getElementById)\('([a-z-]+)'\)/g)].map((m) => m[1]);
      for (const id of ids) assert.ok(html.includes(`id="${id}"`), `${page}: #${id}`);
    }
  }
});

test('no capture page script writes markup or evaluates text', () => {
  const scripts = [
    'footer.js',
    'footer.mjs',
    'renderer.js',
    'overlay.js',
    'overlay-logic.mjs',
    'countdown.js',
    'countdown-logic.mjs',
  ];
  for (const script of scripts) {
    assert.doesNotMatch(
      read(script),
      /innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function|setTimeout\('/,
      script,
    );
  }
});
