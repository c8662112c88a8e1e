import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  attachmentTime,
  buildUserMessageWithAttachments,
  decodeAttachedTextBase64,
  filesWithinLimit,
  isPickableQuestionFile,
  isTextAttachment,
  pastedImageFiles,
  readFileAsBase64,
  type AttachedFile,
} from './attachments';
import { SCREEN_CAPTURE_TIMEOUT_MESSAGE, withTimeout } from './capture';

afterEach(() => {
  vi.useRealTimers();
});

const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
const file = (name: string, type: string, base64 = ''): AttachedFile => ({ id: name, name, type, base64, size: 1 });

describe('message composition', () => {
  it.each<[string, string, AttachedFile[], string, string[]]>([
    ['text only, trimmed', '  Why?  ', [], 'Why?', []],
    [
      'images in order',
      'Look',
      [file('a.png', 'image/png', 'AAA'), file('b.jpg', 'image/jpeg', 'BBB')],
      'Look',
      ['AAA', 'BBB'],
    ],
    [
      'text files become blocks after the question',
      'Review these',
      [file('notes.txt', 'text/plain', b64(' first \n')), file('plan.MD', '', b64('second'))],
      'Review these\n\n[Attached files]\n--- notes.txt ---\nfirst\n\n--- plan.MD ---\nsecond',
      [],
    ],
    [
      'a blank question starts with the heading',
      '   ',
      [file('a.md', 'text/markdown', b64('x'))],
      '[Attached files]\n--- a.md ---\nx',
      [],
    ],
    ['a white-space file adds no block', 'Q', [file('empty.txt', 'text/plain', b64(' \n\t'))], 'Q', []],
    ['undecodable base64 adds no block', 'Q', [file('bad.txt', 'text/plain', '%%%')], 'Q', []],
    ['other kinds are left out', 'Q', [file('doc.pdf', 'application/pdf', 'AAAA')], 'Q', []],
  ])('%s', (_, text, files, question, images) => {
    expect(buildUserMessageWithAttachments(text, files)).toEqual({ userMessage: question, imagesBase64: images });
  });

  it('decodes UTF-8, replacing bad sequences', () => {
    expect(decodeAttachedTextBase64(b64('héllo ✓'))).toBe('héllo ✓');
    expect(decodeAttachedTextBase64(Buffer.from([0x61, 0xff, 0x62]).toString('base64'))).toBe('a\uFFFDb');
    expect(decodeAttachedTextBase64('not base64!')).toBe('');
  });

  it.each([
    ['text/plain', 'x', true],
    ['text/markdown', 'x', true],
    ['', 'README.Md', true],
    ['application/octet-stream', 'notes.TXT', true],
    ['text/html', 'page.html', false],
  ])('a file of type %j named %j is text: %s', (type, name, expected) => {
    expect(isTextAttachment({ type, name })).toBe(expected);
  });
});

describe('choosing and pasting files', () => {
  const picked = (name: string, type: string) => new File(['x'], name, { type });

  it('takes ten images with two attached as four, and only what the field accepts', () => {
    const images = Array.from({ length: 10 }, (_, i) => picked(`${i}.png`, 'image/png'));
    expect(filesWithinLimit(images, 2, isPickableQuestionFile).map((f) => f.name)).toEqual([
      '0.png',
      '1.png',
      '2.png',
      '3.png',
    ]);
    const mixed = [
      picked('a.pdf', 'application/pdf'),
      picked('b.md', ''),
      picked('c.txt', 'text/plain'),
      picked('d.png', 'image/png'),
    ];
    expect(filesWithinLimit(mixed, 0, isPickableQuestionFile).map((f) => f.name)).toEqual(['b.md', 'c.txt', 'd.png']);
    expect(filesWithinLimit(mixed, 6, isPickableQuestionFile)).toEqual([]);
  });

  it('pastes images while the attachments stay below six; none when the clipboard holds no image', () => {
    const item = (type: string, f: File | null = picked('p', type)) =>
      ({ kind: type.startsWith('text/') ? 'string' : 'file', type, getAsFile: () => f }) as unknown as DataTransferItem;
    const list = (...items: DataTransferItem[]) => items as unknown as DataTransferItemList;
    expect(pastedImageFiles(list(item('text/plain')), 0)).toBeNull();
    expect(pastedImageFiles(undefined, 0)).toBeNull();
    expect(pastedImageFiles(list(item('image/png'), item('text/plain'), item('image/jpeg')), 0)).toHaveLength(2);
    expect(pastedImageFiles(list(item('image/png'), item('image/png')), 5)).toHaveLength(1);
    expect(pastedImageFiles(list(item('image/png')), 6)).toEqual([]);
  });

  it('reads a file as base64 without the data-URL prefix', async () => {
    expect(await readFileAsBase64(new File(['hello'], 'a.txt', { type: 'text/plain' }))).toBe(b64('hello'));
  });

  it('stamps files read in one millisecond apart', () => {
    expect(attachmentTime([], 50)).toBe(50);
    expect(attachmentTime([file('50', 'image/png'), file('51', 'image/png')], 50)).toBe(52);
  });
});

describe('withTimeout', () => {
  it('settles like the operation when it is in time, else fails with the message and drops the late result', async () => {
    vi.useFakeTimers();
    await expect(withTimeout(Promise.resolve('shot'), 20_000, SCREEN_CAPTURE_TIMEOUT_MESSAGE)).resolves.toBe('shot');
    await expect(withTimeout(Promise.reject('denied'), 20_000, SCREEN_CAPTURE_TIMEOUT_MESSAGE)).rejects.toBe('denied');
    expect(vi.getTimerCount()).toBe(0);

    let finish: (value: string) => void = () => {};
    const slow = withTimeout(new Promise<string>((resolve) => (finish = resolve)), 20_000, SCREEN_CAPTURE_TIMEOUT_MESSAGE);
    const outcome = slow.then(
      () => 'resolved',
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(19_999);
    finish('late');
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('resolved');

    const hung = withTimeout(new Promise<string>(() => {}), 20_000, SCREEN_CAPTURE_TIMEOUT_MESSAGE).catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await hung).toEqual(new Error(SCREEN_CAPTURE_TIMEOUT_MESSAGE));
  });
});
