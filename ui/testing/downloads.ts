/**
 * The shell's side of page downloads, for front-end tests: blob addresses,
 * and a click on a download link answered the way the shell answers it
 * (`download-finished` or `download-failed` for that address), or not at all.
 */
import { onTestFinished, vi } from 'vitest';
import type { BridgeStandIn } from '../bridge/testing';

export type DownloadAnswer = { saveAs: string } | { fail: string } | 'silent';

export interface FakeOffer {
  name: string;
  url: string;
  text: Promise<string>;
}

export interface FakeDownloads {
  /** Every download offered: its name, address and content, in order. */
  readonly offered: FakeOffer[];
  /** How the next downloads are answered (a file saved under its own name unless set). */
  answer: DownloadAnswer;
}

export function fakeShellDownloads(bridge: BridgeStandIn): FakeDownloads {
  // The test DOM has no blob addresses: lend it the two functions for this test.
  for (const name of ['createObjectURL', 'revokeObjectURL'] as const) {
    if (name in URL) continue;
    Object.defineProperty(URL, name, { value: () => '', configurable: true, writable: true });
    onTestFinished(() => {
      delete (URL as unknown as Record<string, unknown>)[name];
    });
  }
  const blobs = new Map<string, Blob>();
  let next = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob: Blob | MediaSource) => {
    const url = `blob:halvore://localhost/test-${++next}`;
    blobs.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url: string) => {
    blobs.delete(url);
  });
  const fake: FakeDownloads = { offered: [], answer: { saveAs: '' } };
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    const url = this.href;
    const name = this.download;
    const blob = blobs.get(url);
    fake.offered.push({ name, url, text: blob ? blob.text() : Promise.resolve('') });
    const answer = fake.answer;
    // The shell answers from its main loop, never inside the click.
    setTimeout(() => {
      if (answer === 'silent') return;
      if ('fail' in answer) bridge.emitFromBackend('download-failed', { url, name, error: answer.fail });
      else {
        const saved = answer.saveAs || name;
        bridge.emitFromBackend('download-finished', { url, name: saved, path: `/home/u/Downloads/${saved}` });
      }
    }, 0);
  });
  return fake;
}
