import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn } from '../testing/backend';
import { CopyButton } from './CopyButton';
import { DragButton } from './drag';
import { Markdown } from './markdown/Markdown';
import { completeStreamingMarkdown } from './markdown/streaming';
import { coerceSelectValue, sanitizeSelectOptions, Selection } from './Selection';
import { encodeWav, floatArrayToWav } from './wav';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('floatArrayToWav', () => {
  const header = (bytes: ArrayBuffer) => {
    const v = new DataView(bytes);
    const ascii = (o: number) => String.fromCharCode(...new Uint8Array(bytes, o, 4));
    return {
      riff: ascii(0),
      size: v.getUint32(4, true),
      wave: ascii(8),
      fmt: ascii(12),
      fmtSize: v.getUint32(16, true),
      pcm: v.getUint16(20, true),
      channels: v.getUint16(22, true),
      rate: v.getUint32(24, true),
      byteRate: v.getUint32(28, true),
      frame: v.getUint16(32, true),
      bits: v.getUint16(34, true),
      data: ascii(36),
      dataSize: v.getUint32(40, true),
    };
  };

  it('an empty clip is a 44-byte header of the wav type', () => {
    const blob = floatArrayToWav([]);
    expect(blob.type).toBe('audio/wav');
    expect(blob.size).toBe(44);
    expect(header(encodeWav([]))).toEqual({
      riff: 'RIFF',
      size: 36,
      wave: 'WAVE',
      fmt: 'fmt ',
      fmtSize: 16,
      pcm: 1,
      channels: 1,
      rate: 16000,
      byteRate: 32000,
      frame: 2,
      bits: 16,
      data: 'data',
      dataSize: 0,
    });
  });

  it.each([
    [1.0, 32767],
    [-1.0, -32768],
    [0.5, 16383],
    [2.0, 32767],
    [-0.5, -16384],
    [-3, -32768],
    [0, 0],
  ])('sample %d is stored as %d', (sample, stored) => {
    const bytes = encodeWav([sample], 44100);
    expect(header(bytes)).toMatchObject({ size: 38, dataSize: 2, rate: 44100, byteRate: 88200 });
    expect(new DataView(bytes).getInt16(44, true)).toBe(stored);
  });
});

describe('Selection', () => {
  it('keeps the first of repeated trimmed values and drops empty ones', () => {
    const options = sanitizeSelectOptions([
      { value: ' a ' },
      { value: 'a', label: 'A2' },
      { value: '' },
      { value: 'b', label: 'Bee' },
    ]);
    expect(options).toEqual([
      { value: 'a', label: 'a', isCustom: false },
      { value: 'b', label: 'Bee', isCustom: false },
    ]);
    expect(coerceSelectValue(' b ', options)).toBe('b');
    expect(coerceSelectValue('c', options)).toBeUndefined();
  });

  it('shows the placeholder when the selection is not an option, and the loading text while loading', () => {
    const { rerender } = render(
      <Selection
        selected="gone"
        onChange={() => undefined}
        options={[{ value: 'a', label: 'A' }]}
        placeholder="Pick one"
      />,
    );
    expect(screen.getByRole('combobox')).toHaveTextContent('Pick one');
    rerender(
      <Selection selected="a" onChange={() => undefined} options={[{ value: 'a', label: 'A' }]} placeholder="Pick one" />,
    );
    expect(screen.getByRole('combobox')).toHaveTextContent('A');
    rerender(<Selection selected="a" onChange={() => undefined} options={[]} isLoading placeholder="Pick one" />);
    expect(screen.getByRole('combobox')).toHaveTextContent('Loading...');
    expect(screen.getByRole('combobox')).toBeDisabled();
  });
});

describe('CopyButton', () => {
  it('shows the check mark for 2 s, restarted by a new copy', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<CopyButton content="answer" />);
    const button = screen.getByRole('button', { name: 'Copy to clipboard' });
    await act(async () => fireEvent.click(button));
    expect(writeText).toHaveBeenCalledWith('answer');
    expect(button).toHaveAttribute('data-copied', 'true');
    await act(async () => vi.advanceTimersByTime(1500));
    await act(async () => fireEvent.click(button));
    await act(async () => vi.advanceTimersByTime(1500));
    expect(button).toHaveAttribute('data-copied', 'true');
    await act(async () => vi.advanceTimersByTime(500));
    expect(button).toHaveAttribute('data-copied', 'false');
  });

  it('logs a refused clipboard and shows no check mark', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: vi.fn().mockRejectedValue(new Error('denied')) },
      configurable: true,
    });
    render(<CopyButton content="x" />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy to clipboard' })));
    expect(error).toHaveBeenCalledWith('Failed to copy to clipboard.', expect.any(Error));
    expect(screen.getByRole('button')).toHaveAttribute('data-copied', 'false');
  });
});

describe('DragButton', () => {
  it('starts a window drag on a primary press only, and logs a refusal', async () => {
    const backend = installBackendStandIn();
    render(<DragButton />);
    const button = screen.getByRole('button', { name: 'Drag overlay' });
    expect(button).toHaveAttribute('title', 'Drag to move');
    fireEvent.mouseDown(button, { button: 2 });
    fireEvent.mouseDown(button, { button: 0 });
    await waitFor(() => expect(backend.state.dragsStarted).toBe(1));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend.handle('plugin:window|start_dragging', () => {
      throw 'no pointer press';
    });
    fireEvent.mouseDown(button, { button: 0 });
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to start overlay drag:', 'no pointer press'));
  });
});

describe('Markdown', () => {
  it('shows raw HTML as text and never runs a script', () => {
    const ran = vi.fn();
    (window as unknown as { __ran: () => void }).__ran = ran;
    const { container } = render(
      <Markdown>{'Hello <b>bold</b>\n\n<script>window.__ran()</script>\n\n<img src=x onerror="window.__ran()">'}</Markdown>,
    );
    expect(container.querySelector('b, script, img')).toBeNull();
    expect(container).toHaveTextContent('Hello <b>bold</b>');
    expect(container).toHaveTextContent('<script>window.__ran()</script>');
    expect(ran).not.toHaveBeenCalled();
  });

  it.each([
    ['opens', null],
    ['logs a failure and still stays', 'No application for this address'],
  ])('a link never navigates the page; the opener %s', async (_, failure) => {
    const backend = installBackendStandIn();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    if (failure !== null) {
      backend.handle('plugin:opener|open_url', () => {
        throw failure;
      });
    }
    render(<Markdown>{'See [the docs](https://example.com/docs).'}</Markdown>);
    const link = screen.getByRole('link', { name: 'the docs' });
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    await waitFor(() => expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://example.com/docs' }]));
    if (failure !== null) await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to open URL:', failure));
    else expect(backend.state.openedUrls).toEqual(['https://example.com/docs']);
    expect(window.location.pathname).toBe('/');
  });

  it('highlights code with a copy control and wraps answers in the overlay layout', async () => {
    const { container } = render(<Markdown overlayAnswer>{'Say this.\n\n```python\nprint("hi")\n```'}</Markdown>);
    expect(container.firstElementChild).toHaveClass('overlay-answer');
    await waitFor(() => expect(container.querySelector('pre[data-highlighted="true"]')).not.toBeNull(), {
      timeout: 20000,
    });
    const pre = container.querySelector('pre')!;
    expect(pre).toHaveTextContent('print("hi")');
    expect(pre.querySelector('span[style*="--shiki-dark"]')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Copy to clipboard' })).toBeInTheDocument();
  }, 30000);

  it('copies a table from the keyboard, with no pointer ever over it', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<Markdown>{'| Name | Score |\n|---|---|\n| Ada | 9 |\n| Bob | 7 |'}</Markdown>);
    const copy = screen.getByRole('button', { name: 'Copy to clipboard' });
    copy.focus();
    // A keyboard press of a focused button reaches it as a click alone.
    await act(async () => fireEvent.click(copy));
    expect(writeText).toHaveBeenCalledWith('Name\tScore\nAda\t9\nBob\t7');
  });

  it('draws a diagram in strict mode, without running its click handlers', async () => {
    // jsdom does no layout; the diagram library measures its labels.
    const proto = SVGElement.prototype as unknown as Record<string, unknown>;
    proto.getBBox = () => ({ x: 0, y: 0, width: 80, height: 20 });
    proto.getComputedTextLength = () => 80;
    const ran = vi.fn();
    (window as unknown as { __ran: () => void }).__ran = ran;
    const source = 'graph TD\n  A[Ask] --> B[Answer]\n  click A call __ran()';
    const { container } = render(<Markdown>{'```mermaid\n' + source + '\n```'}</Markdown>);
    const selector = '[data-diagram="rendered"] .hv-diagram-block__svg svg';
    await waitFor(() => expect(container.querySelector(selector)).not.toBeNull(), { timeout: 20000 });
    const svg = container.querySelector(selector)!;
    expect(svg.textContent).toContain('Ask');
    svg.querySelectorAll('*').forEach((el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(ran).not.toHaveBeenCalled();
    expect(container.querySelector('script')).toBeNull();
  }, 30000);

  it('typesets display math once the math renderer has loaded', async () => {
    const { container } = render(<Markdown>{'Price $5 and $10.\n\n$$\nE = mc^2\n$$'}</Markdown>);
    await waitFor(() => expect(container.querySelector('.katex')).not.toBeNull(), { timeout: 5000 });
    expect(container).toHaveTextContent('Price $5 and $10.');
  });

  it('keeps a streaming answer well formed and shows the cursor', () => {
    expect(completeStreamingMarkdown('Intro\n```js\nconst a')).toBe('Intro\n```js\nconst a\n```');
    expect(completeStreamingMarkdown('Done\n```js\nx\n```\n')).toBe('Done\n```js\nx\n```\n');
    expect(completeStreamingMarkdown('Energy:\n\n$$\nE = m')).toBe('Energy:');
    const { container } = render(
      <Markdown isStreaming overlayAnswer>
        {'Answer\n```js\nconst a'}
      </Markdown>,
    );
    expect(container.querySelector('pre')).toHaveTextContent('const a');
    expect(container.querySelector('.overlay-answer__cursor')).not.toBeNull();
  });

  it('keeps its code blocks and diagrams mounted while the answer streams in', () => {
    const chunks = ['Intro\n```js\nconst a', ' = 1;\n', '```\n\n```mermaid\ngraph TD\n  A', ' --> B\n```\n\nMore text'];
    let text = chunks[0]!;
    const { container, rerender } = render(<Markdown isStreaming>{text}</Markdown>);
    const block = container.querySelector('.hv-code-block');
    expect(block).not.toBeNull();
    let diagram: Element | null = null;
    for (const chunk of chunks.slice(1)) {
      text += chunk;
      rerender(<Markdown isStreaming>{text}</Markdown>);
      expect(container.querySelector('.hv-code-block')).toBe(block);
      const blocks = container.querySelectorAll('.hv-code-block');
      if (blocks.length > 1) {
        diagram ??= blocks[1]!;
        expect(blocks[1]).toBe(diagram);
      }
    }
    expect(diagram).not.toBeNull();
    expect(block).toHaveTextContent('const a = 1;');
  });
});
