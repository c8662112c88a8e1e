import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UpdateMetadata } from '../bridge';
import { installBackendStandIn } from '../testing/backend';
import { INITIAL_UPDATER_STATE, updaterReducer, type DownloadEvent, type UpdaterAction, type UpdaterState } from './state';
import { DOWNLOAD_URL, Updater } from './Updater';
import { UPDATER_PROGRESS_EVENT } from './updates';
import { RESTART_DELAY_MS } from './useUpdater';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const UPDATE: UpdateMetadata = {
  rid: 7,
  version: '0.2.0',
  currentVersion: '0.1.31',
  date: '2026-12-01T00:00:00Z',
  body: '## Faster answers\n\n- Streams start sooner',
  rawJson: {},
};

function run(actions: UpdaterAction[], from: UpdaterState = INITIAL_UPDATER_STATE): UpdaterState {
  return actions.reduce(updaterReducer, from);
}

const downloading = (...events: DownloadEvent[]): UpdaterAction[] => [
  { type: 'checkFound', update: UPDATE },
  { type: 'downloadStarted' },
  ...events.map((message) => ({ type: 'downloadEvent', message }) as UpdaterAction),
];

describe('the updater state', () => {
  it.each([
    ['no announced length stays at 0%', [{ event: 'Started', data: {} }, chunk(400), chunk(600)], 1000, 0, 0],
    ['a null length counts as none', [{ event: 'Started', data: { contentLength: null } }, chunk(5)], 5, 0, 0],
    ['rounds to whole percent', [{ event: 'Started', data: { contentLength: 3 } }, chunk(1)], 1, 3, 33],
    [
      'more than announced goes past 100%',
      [{ event: 'Started', data: { contentLength: 100 } }, chunk(60), chunk(60)],
      120,
      100,
      120,
    ],
  ] as const)('%s', (_name, events, downloaded, contentLength, percentage) => {
    const state = run(downloading(...(events as readonly DownloadEvent[])));
    expect(state.status).toBe('downloading');
    expect(state.progress).toEqual({ downloaded, contentLength, percentage });
    expect(updaterReducer(state, { type: 'downloadEvent', message: { event: 'Finished' } }).status).toBe('installing');
  });

  it('a new download after a failure starts from zero; a download needs a found update', () => {
    const failed = run([
      ...downloading({ event: 'Started', data: { contentLength: 10 } }, chunk(5)),
      { type: 'installFailed' },
    ]);
    expect(failed).toMatchObject({ status: 'failed', open: true, progress: { downloaded: 5, percentage: 50 } });
    expect(updaterReducer(failed, { type: 'downloadStarted' })).toMatchObject({
      status: 'downloading',
      progress: { downloaded: 0, contentLength: 0, percentage: 0 },
    });
    expect(run([{ type: 'downloadStarted' }])).toEqual(INITIAL_UPDATER_STATE);
  });

  it('the button toggles in every status; closing from elsewhere is ignored while downloading, installing or ready', () => {
    const statuses: Array<[UpdaterState['status'], boolean]> = [
      ['available', true],
      ['failed', true],
      ['downloading', false],
      ['installing', false],
      ['ready', false],
    ];
    for (const [status, closesFromOutside] of statuses) {
      const open: UpdaterState = { ...INITIAL_UPDATER_STATE, update: UPDATE, status, open: true };
      expect(updaterReducer(open, { type: 'toggle' }).open, status).toBe(false);
      expect(updaterReducer({ ...open, open: false }, { type: 'toggle' }).open, status).toBe(true);
      expect(updaterReducer(open, { type: 'requestClose' }).open, status).toBe(!closesFromOutside);
    }
    const failedCheck = run([{ type: 'checkStarted' }, { type: 'toggle' }, { type: 'checkFailed' }]);
    expect(failedCheck).toMatchObject({ status: 'error', open: false });
  });
});

function chunk(chunkLength: number): DownloadEvent {
  return { event: 'Progress', data: { chunkLength } };
}

/** The back end with an update to offer; the download waits for the test's steps. */
function backendWithUpdate(update: UpdateMetadata | null = UPDATE) {
  const backend = installBackendStandIn({ label: 'main' });
  backend.handle('plugin:updater|check', () => update);
  const downloads: Array<{ channel: string; rid: unknown; finish: (error?: string) => void }> = [];
  backend.handle('plugin:updater|download_and_install', (args) => {
    return new Promise((resolve, reject) => {
      downloads.push({
        channel: String(args.onEvent),
        rid: args.rid,
        finish: (error) => (error === undefined ? resolve(null) : reject(error)),
      });
    });
  });
  const send = (event: string, data?: unknown) => {
    const channel = downloads[downloads.length - 1]!.channel;
    act(() => backend.emitFromBackend(UPDATER_PROGRESS_EVENT, { channel, event, data: data ?? null }));
  };
  return { backend, downloads, send };
}

const updateButton = () => screen.getByRole('button', { name: 'Update available: 0.2.0' });
const mainButton = () => screen.getByText(/Download & Install Update|Downloading|Installing|Ready/).closest('button')!;

describe('Updater', () => {
  it('shows nothing when the running version is the newest or the check fails', async () => {
    const { backend } = backendWithUpdate(null);
    const { container, unmount } = render(<Updater />);
    await waitFor(() => expect(backend.callsOf('plugin:updater|check')).toHaveLength(1));
    await waitFor(() => expect(container).toBeEmptyDOMElement());
    unmount();

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.handle('plugin:updater|check', () => {
      throw 'Could not reach the update endpoint';
    });
    const failed = render(<Updater />);
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith('Failed to check for updates:', 'Could not reach the update endpoint'),
    );
    expect(failed.container).toBeEmptyDOMElement();
  });

  it('while checking shows a disabled spinner without a label', async () => {
    const backend = installBackendStandIn({ label: 'main' });
    backend.handle('plugin:updater|check', () => new Promise(() => {}));
    render(<Updater />);
    const button = await screen.findByRole('button');
    expect(button).toBeDisabled();
    expect(button).not.toHaveAttribute('aria-label');
    expect(button).not.toHaveAttribute('title');
  });

  it('offers the found version with its notes, or says there are none, and links the manual download', async () => {
    const { backend } = backendWithUpdate();
    const { unmount } = render(<Updater />);
    // Sized once at mount (collapsed), then expanded for the open popover.
    await waitFor(() => expect(backend.state.windowSize?.height).toBe(100));
    fireEvent.click(await waitFor(updateButton));
    await waitFor(() => expect(backend.state.windowSize?.height).toBeGreaterThan(400));
    expect(updateButton()).toHaveAttribute('title', 'Update available: 0.2.0');
    expect(await screen.findByText('Update Available')).toBeInTheDocument();
    expect(screen.getByText("A new version (0.2.0) is available. Here's what's new:")).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Faster answers' })).toBeInTheDocument();
    expect(screen.getByText('Having trouble downloading?')).toBeInTheDocument();
    const link = screen.getByRole('link', { name: 'Download manually' });
    expect(link).toHaveAttribute('href', DOWNLOAD_URL);
    expect(link).toHaveAttribute('target', '_blank');
    unmount();

    backendWithUpdate({ ...UPDATE, body: '' });
    render(<Updater />);
    fireEvent.click(await waitFor(updateButton));
    expect(await screen.findByText('Release notes not available for this version.')).toBeInTheDocument();
  });

  it('downloads with progress, installs, and restarts 2 s after the installation', async () => {
    const { backend, downloads, send } = backendWithUpdate();
    render(<Updater />);
    fireEvent.click(await waitFor(updateButton));
    fireEvent.click(await screen.findByText('Download & Install Update'));
    await waitFor(() => expect(downloads).toHaveLength(1));
    expect(downloads[0]!.rid).toBe(7);
    expect(mainButton()).toHaveTextContent('Downloading... 0%');
    expect(mainButton()).toBeDisabled();

    send('Started', { contentLength: 200 });
    send('Progress', { chunkLength: 100 });
    expect(mainButton()).toHaveTextContent('Downloading... 50%');
    // Another download's progress is not ours.
    act(() => backend.emitFromBackend(UPDATER_PROGRESS_EVENT, { channel: 'other', event: 'Finished', data: null }));
    expect(mainButton()).toHaveTextContent('Downloading... 50%');

    // A click outside or Escape leaves the popover open; the button closes it and the download goes on.
    fireEvent.pointerDown(document.body);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.getByText('Update Available')).toBeInTheDocument();
    fireEvent.click(updateButton());
    await waitFor(() => expect(screen.queryByText('Update Available')).toBeNull());
    send('Progress', { chunkLength: 100 });
    send('Finished');
    fireEvent.click(updateButton());
    expect(await screen.findByText('Installing...')).toBeInTheDocument();

    vi.useFakeTimers();
    await act(async () => downloads[0]!.finish());
    expect(mainButton()).toHaveTextContent('Ready - Restarting...');
    expect(mainButton()).toBeDisabled();
    await act(async () => vi.advanceTimersByTime(RESTART_DELAY_MS - 1));
    expect(backend.state.restarted).toBe(false);
    await act(async () => vi.advanceTimersByTime(1));
    expect(backend.state.restarted).toBe(true);
  });

  it('a failed installation keeps the popover open with a destructive retry that starts from zero', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { downloads, send } = backendWithUpdate();
    render(<Updater />);
    fireEvent.click(await waitFor(updateButton));
    fireEvent.click(await screen.findByText('Download & Install Update'));
    await waitFor(() => expect(downloads).toHaveLength(1));
    send('Started', { contentLength: 10 });
    send('Progress', { chunkLength: 5 });
    await act(async () => downloads[0]!.finish('Update refused: The signature does not match the downloaded file'));

    expect(error).toHaveBeenCalledWith(
      'Failed to download/install update:',
      'Update refused: The signature does not match the downloaded file',
    );
    expect(mainButton()).toHaveTextContent('Download & Install Update');
    expect(mainButton()).toHaveAttribute('data-variant', 'destructive');
    expect(mainButton()).toBeEnabled();
    // A click outside closes it again in this status.
    fireEvent.click(mainButton());
    await waitFor(() => expect(downloads).toHaveLength(2));
    expect(mainButton()).toHaveTextContent('Downloading... 0%');
  });
});
