// The page folder as the program carries it (ui/ plus the modules the build
// writes), set by CTest. Modules that import build-written files load from
// there.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const PAGE_DIR = process.env.TAMBERLYN_PAGE_DIR;

export function pageModule(name) {
  if (!PAGE_DIR) {
    throw new Error(
      'TAMBERLYN_PAGE_DIR is not set: run the page tests through ctest, which points it at the built page folder',
    );
  }
  return import(pathToFileURL(path.join(PAGE_DIR, name)).href);
}
