import { describe, expect, it } from 'vitest';
import { stylesheetsFirst } from './stylesheetsFirst';

const SCRIPT = '    <script type="module" crossorigin src="/assets/index-a.js"></script>\n';
const SHEET = '    <link rel="stylesheet" crossorigin href="/assets/index-b.css">\n';
const SHEET2 = '    <link rel="stylesheet" crossorigin href="/assets/extra-c.css">\n';
const ICON = '    <link rel="icon" href="/favicon.ico" sizes="any" />\n';
const page = (head: string) => `<!doctype html>\n<html>\n  <head>\n${head}  </head>\n  <body></body>\n</html>\n`;

describe('stylesheetsFirst', () => {
  it.each([
    ['a sheet after the script moves ahead of it', ICON + SCRIPT + SHEET, ICON + SHEET + SCRIPT],
    ['several sheets keep their order', SCRIPT + SHEET + ICON + SHEET2, SHEET + SHEET2 + SCRIPT + ICON],
    ['a sheet already first stays', SHEET + SCRIPT, SHEET + SCRIPT],
    ['a sheet on the last line without its line end', SCRIPT + SHEET.trimEnd(), SHEET + SCRIPT],
    ['no sheet', ICON + SCRIPT, ICON + SCRIPT],
    ['no module script', ICON + SHEET, ICON + SHEET],
  ])('%s', (_name, head, expected) => {
    expect(stylesheetsFirst(page(head))).toBe(page(expected));
  });
});
