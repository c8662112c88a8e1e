/**
 * Text of PDF files, read in the page. The reader and its worker are
 * bundled assets of our own origin. This reader has no script evaluation at
 * all (no eval, no generated functions, no document scripting); pdf.test.ts
 * keeps it that way across upgrades.
 */
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

export function isPdfFile(file: Pick<File, 'name' | 'type'>): boolean {
  return file.type === 'application/pdf' || file.name.toLowerCase().endsWith('.pdf');
}

/** Every page's text items joined by spaces, pages apart by a blank line, trimmed. */
export async function parsePdfToText(file: Blob): Promise<string> {
  const pdfjs = await import('pdfjs-dist');
  pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
  const data = new Uint8Array(await file.arrayBuffer());
  const task = pdfjs.getDocument({ data, disableFontFace: true });
  const document = await task.promise;
  try {
    const pages: string[] = [];
    for (let number = 1; number <= document.numPages; number++) {
      const page = await document.getPage(number);
      const content = await page.getTextContent();
      pages.push(content.items.map((item) => ('str' in item ? item.str : '')).join(' '));
    }
    return pages.join('\n\n').trim();
  } finally {
    await task.destroy();
  }
}
