// The footer module of the pages (the renderer and the preview's marked
// copies import it from here); its code lives in footer.mjs so that node
// runs the same file in the page tests.
export * from './footer.mjs';
