import { act, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { splitBlocks } from './blocks';
import { loadMath, Markdown, MarkdownBlock, markdownPlugins } from './Markdown';
import { completeStreamingMarkdown } from './streaming';

describe('splitBlocks', () => {
  it.each([
    [
      'an answer of prose, code and a table',
      'Intro.\n\n```py\na = 1\n\nb = 2\n```\n\n| a |\n|---|\n| 1 |\n\nEnd.',
      ['Intro.\n\n', '```py\na = 1\n\nb = 2\n```\n\n', '| a |\n|---|\n| 1 |\n\n', 'End.'],
    ],
    [
      'a list that goes on after a blank line',
      'Steps:\n\n- one\n\n- two\n\n  more of two\n\nAfter',
      ['Steps:\n\n', '- one\n\n- two\n\n  more of two\n\n', 'After'],
    ],
    ['a list item still arriving', '1. one\n\n2', ['1. one\n\n2']],
    [
      'indented code and a raw HTML comment over blank lines',
      '    a\n\n    b\n\n<!-- x\n\ny -->\n\nz',
      ['    a\n\n    b\n\n', '<!-- x\n\ny -->\n\n', 'z'],
    ],
    [
      'a longer fence around a shorter one',
      '````\n```\n\nx\n```\n\n````\n\nEnd',
      ['````\n```\n\nx\n```\n\n````\n\n', 'End'],
    ],
    ['display math over a blank line', '$$\na\n\nb\n$$\n\nEnd', ['$$\na\n\nb\n$$\n\n', 'End']],
    ['a link reference definition', 'See [d].\n\n[d]: https://example.com', ['See [d].\n\n[d]: https://example.com']],
    ['leading blank lines', '\n\nA\n\nB', ['\n\nA\n\n', 'B']],
  ])('%s', (_, text, blocks) => {
    expect(splitBlocks(text)).toEqual(blocks);
    expect(splitBlocks(text).join('')).toBe(text);
  });
});

// The rendered markup, with code blocks as their text: highlighting arrives
// later and on its own.
function markup(root: Element): string {
  const copy = root.cloneNode(true) as Element;
  copy.querySelectorAll('.overlay-answer__cursor, .hv-markdown__cursor').forEach((el) => el.remove());
  copy.querySelectorAll('pre').forEach((pre) => pre.replaceWith(`[pre:${pre.textContent}]`));
  return copy.innerHTML;
}

function oneShot(text: string, math: boolean, plugins: Parameters<typeof markdownPlugins>[0]): string {
  const { container, unmount } = render(
    <div>
      <MarkdownBlock text={text} plugins={markdownPlugins(math ? plugins : null)} />
    </div>,
  );
  const html = markup(container.firstElementChild!);
  unmount();
  return html;
}

describe('Markdown streamed block by block', () => {
  it.each([
    [
      'a list continuing past a blank line',
      'Steps:\n\n- one\n- two\n\n- three\n\nAfter it.\n\n1. first\n\n   still first\n2. second',
    ],
    ['code fences closing later', 'Code:\n```py\nx = 1\n\n\ny = 2\n```\n\n````md\n```\ninner\n\n```\n````\nEnd'],
    ['a table growing', 'Compare:\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\nAfter'],
    [
      'indented code, quotes and headings',
      'Title\n=====\n\n    code one\n\n    code two\nNext\n---\n\n> quote\n\n> another\n\n***',
    ],
    ['raw HTML over blank lines', 'Intro\n\n<!-- a\n\nb -->\n\n<div>\n\nOutro <b>x</b>'],
    ['definitions used before they come', 'See [docs][d].\n\nClaim[^1].\n\n[d]: https://example.com\n\n[^1]: Source.'],
    ['display math with a blank line', 'Energy:\n\n$$\na = 1\n\nb = 2\n$$\n\nDone'],
  ])('renders %s as one render of the whole text does, at every step', async (_, text) => {
    const math = await loadMath();
    const { container, rerender } = render(<Markdown isStreaming>{''}</Markdown>);
    const root = () => container.firstElementChild!;
    for (let end = 1; end <= text.length; end += 1) {
      const prefix = text.slice(0, end);
      await act(async () => rerender(<Markdown isStreaming>{prefix}</Markdown>));
      const shown = completeStreamingMarkdown(prefix);
      expect(markup(root()), JSON.stringify(prefix)).toBe(oneShot(shown, shown.includes('$$'), math));
    }
    await act(async () => rerender(<Markdown>{text}</Markdown>));
    expect(markup(root())).toBe(oneShot(text, text.includes('$$'), math));
  });
});
