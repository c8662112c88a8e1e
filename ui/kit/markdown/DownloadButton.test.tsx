import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBridgeStandIn } from '../../bridge/testing';
import { fakeShellDownloads } from '../../testing/downloads';
import { DOWNLOAD_ERROR_DISPLAY_MS, DownloadButton } from './DownloadButton';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('DownloadButton', () => {
  it('offers the content read at the click and claims nothing while saving', async () => {
    const bridge = installBridgeStandIn();
    const downloads = fakeShellDownloads(bridge);
    downloads.answer = 'silent';
    let code = 'old';
    render(<DownloadButton label="Download code" fileName="code.ts" content={() => code} />);
    code = 'const x = 1;';
    fireEvent.click(screen.getByRole('button', { name: 'Download code' }));
    const button = screen.getByRole('button', { name: 'Download code' });
    await waitFor(() => expect(downloads.offered).toHaveLength(1));
    expect(await downloads.offered[0]!.text).toBe('const x = 1;');
    expect(button).toHaveAttribute('data-download', 'saving');
    expect(button).toBeDisabled();
    const { url } = downloads.offered[0]!;
    act(() => bridge.emitFromBackend('download-finished', { url, name: 'code.ts', path: '/d/code.ts' }));
    await waitFor(() => expect(button).toHaveAttribute('data-download', 'saved'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it("shows the shell's reason for a failed download for a while", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installBridgeStandIn();
    const downloads = fakeShellDownloads(bridge);
    downloads.answer = { fail: 'Could not save table.csv: No space left on device' };
    render(<DownloadButton label="Download table" fileName="table.csv" type="text/csv" content={() => 'a,b'} />);
    fireEvent.click(screen.getByRole('button', { name: 'Download table' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('Could not save table.csv: No space left on device');
    expect(screen.getByRole('button', { name: 'Download table' })).toHaveAttribute('data-download', 'failed');
    expect(console.error).toHaveBeenCalledWith(
      'Failed to download file:',
      'Could not save table.csv: No space left on device',
    );
    act(() => vi.advanceTimersByTime(DOWNLOAD_ERROR_DISPLAY_MS));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
