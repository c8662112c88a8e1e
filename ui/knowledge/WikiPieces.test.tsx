import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { MarkdownDropZone } from './WikiPieces';

const file = (name: string, text: string) => new File([text], name, { type: 'text/markdown' });

function setup(disabled = false) {
  const onFile = vi.fn();
  const { container } = render(<MarkdownDropZone onFile={onFile} disabled={disabled} />);
  const zone = screen.getByRole('button', { name: /Drop your interview prep markdown/ });
  const chooser = container.querySelector('input[type=file]') as HTMLInputElement;
  return { onFile, zone, chooser };
}

describe('MarkdownDropZone', () => {
  it('hands over the first dropped file with its text', async () => {
    const { onFile, zone } = setup();
    const first = file('a.md', '# A');
    fireEvent.drop(zone, { dataTransfer: { files: [first, file('b.md', '# B')] } });
    await waitFor(() => expect(onFile).toHaveBeenCalledWith(first, '# A'));
    expect(onFile).toHaveBeenCalledTimes(1);
  });

  it('opens the chooser by Enter or Space and clears it after a pick, so the same file counts again', async () => {
    const { onFile, zone, chooser } = setup();
    expect(chooser).toHaveAttribute('accept', '.md,.markdown,.txt');
    const opened = vi.spyOn(chooser, 'click').mockImplementation(() => undefined);
    fireEvent.keyDown(zone, { key: 'Enter' });
    fireEvent.keyDown(zone, { key: ' ' });
    fireEvent.keyDown(zone, { key: 'a' });
    expect(opened).toHaveBeenCalledTimes(2);

    const picked = file('notes.txt', 'plain');
    fireEvent.change(chooser, { target: { files: [picked] } });
    await waitFor(() => expect(onFile).toHaveBeenCalledWith(picked, 'plain'));
    expect(chooser.value).toBe('');
  });

  it('when disabled ignores drops, keys and clicks', async () => {
    const { onFile, zone, chooser } = setup(true);
    const opened = vi.spyOn(chooser, 'click').mockImplementation(() => undefined);
    expect(zone).toHaveAttribute('aria-disabled', 'true');
    expect(zone).toHaveAttribute('tabindex', '-1');
    fireEvent.drop(zone, { dataTransfer: { files: [file('a.md', '# A')] } });
    fireEvent.keyDown(zone, { key: 'Enter' });
    fireEvent.click(zone);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(opened).not.toHaveBeenCalled();
    expect(onFile).not.toHaveBeenCalled();
  });
});
