import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { isPdfFile } from './pdf';

describe('isPdfFile', () => {
  it.each([
    ['cv.pdf', '', true],
    ['CV.PDF', '', true],
    ['cv', 'application/pdf', true],
    ['cv.pdf.txt', 'text/plain', false],
    ['pdf', '', false],
  ])('%j (%j) → %s', (name, type, pdf) => {
    expect(isPdfFile({ name, type })).toBe(pdf);
  });
});

describe('the bundled PDF reader', () => {
  // Outside documents are read with it: no version may bring back code generated at run time.
  it.each(['pdfjs-dist/build/pdf.mjs', 'pdfjs-dist/build/pdf.worker.min.mjs'])('%s evaluates no code', (module) => {
    const source = readFileSync(createRequire(import.meta.url).resolve(module), 'utf8');
    expect(source).not.toMatch(/(?<![\w$.])(?:eval|Function)\s*\(/);
  });
});
