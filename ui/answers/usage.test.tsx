import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn } from '../testing/backend';
import { dispatchQuotaExceededIfNeeded, QuotaExceededError } from './managed';
import { PRICING_URL, UpgradeModal } from './UpgradeModal';
import {
  fetchManagedUsage,
  getCachedManagedUsage,
  getCachedManagedUsageError,
  MANAGED_USAGE_POLL_MS,
  MANAGED_USAGE_UPDATED_EVENT,
  refreshManagedUsageAfterChat,
  retainManagedUsagePolling,
  useManagedUsage,
  useVersion,
} from './usage';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A usage command the test answers by hand. */
function pendingUsage(backend: ReturnType<typeof installBackendStandIn>) {
  const answers: { resolve: (v: unknown) => void; reject: (e: string) => void }[] = [];
  backend.handle('fetch_usage', () => new Promise((resolve, reject) => answers.push({ resolve, reject })));
  return answers;
}

describe('usage cache', () => {
  it('serves a value younger than 30 s and shares the running fetch, forced calls too', async () => {
    const backend = installBackendStandIn({ state: { usage: { tier: 'pro', minutes_used: 3 } } });
    const updates = vi.fn();
    window.addEventListener(MANAGED_USAGE_UPDATED_EVENT, updates);
    expect(await fetchManagedUsage()).toEqual({ tier: 'pro', minutes_used: 3 });
    expect(await fetchManagedUsage()).toEqual({ tier: 'pro', minutes_used: 3 });
    expect(backend.callsOf('fetch_usage')).toHaveLength(1);
    expect(updates).toHaveBeenCalledTimes(1);
    window.removeEventListener(MANAGED_USAGE_UPDATED_EVENT, updates);

    const answers = pendingUsage(backend);
    const forced = fetchManagedUsage({ force: true });
    const forcedAgain = fetchManagedUsage({ force: true });
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    answers[0]?.resolve({ tier: 'team' });
    expect(await Promise.all([forced, forcedAgain])).toEqual([{ tier: 'team' }, { tier: 'team' }]);
    expect(backend.callsOf('fetch_usage')).toHaveLength(2);
    // After an answer the cache is stale at once.
    const refreshed = refreshManagedUsageAfterChat();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]?.resolve({ tier: 'team', minutes_used: 9 });
    expect(await refreshed).toEqual({ tier: 'team', minutes_used: 9 });
  });

  it('a failure keeps the last value, holds the error text and fetches again next time', async () => {
    const backend = installBackendStandIn();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    backend.handle('fetch_usage', () => {
      throw 'Server error (500 Internal Server Error): down';
    });
    expect(await fetchManagedUsage()).toBeNull();
    expect(getCachedManagedUsageError()).toBe('Server error (500 Internal Server Error): down');
    expect(warn).toHaveBeenCalledWith('Failed to fetch managed usage:', 'Server error (500 Internal Server Error): down');
    backend.handle('fetch_usage', () => ({ tier: 'free' }));
    expect(await fetchManagedUsage()).toEqual({ tier: 'free' });
    expect(getCachedManagedUsageError()).toBeNull();
    backend.handle('fetch_usage', () => {
      throw 'quota_exceeded';
    });
    expect(await fetchManagedUsage({ force: true })).toEqual({ tier: 'free' });
    expect(getCachedManagedUsage()).toEqual({ tier: 'free' });
  });

  it('polls with the first holder tick until the last holder releases', () => {
    vi.useFakeTimers();
    const first = vi.fn();
    const second = vi.fn();
    const releaseFirst = retainManagedUsagePolling(first);
    const releaseSecond = retainManagedUsagePolling(second);
    vi.advanceTimersByTime(MANAGED_USAGE_POLL_MS * 2);
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([2, 0]);
    releaseFirst();
    releaseFirst();
    vi.advanceTimersByTime(MANAGED_USAGE_POLL_MS);
    expect(first).toHaveBeenCalledTimes(3);
    releaseSecond();
    vi.advanceTimersByTime(MANAGED_USAGE_POLL_MS * 3);
    expect(first).toHaveBeenCalledTimes(3);
  });
});

describe('useManagedUsage and useVersion', () => {
  it('a failed first fetch ends loading with no usage and the error', async () => {
    const backend = installBackendStandIn();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    backend.handle('fetch_usage', () => {
      throw 'Failed to fetch usage: error sending request';
    });
    const { result } = renderHook(() => useManagedUsage());
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.usage).toBeNull();
    expect(result.current.error).toBe('Failed to fetch usage: error sending request');
    backend.handle('fetch_usage', () => ({ tier: 'pro' }));
    await act(() => result.current.refresh());
    expect(result.current).toMatchObject({ usage: { tier: 'pro' }, error: null });
  });

  it('reads the version, and "Unknown" when the command fails', async () => {
    installBackendStandIn({ state: { version: '1.2.3' } });
    const { result } = renderHook(() => useVersion());
    expect(result.current.isLoading).toBe(true);
    await waitFor(() => expect(result.current).toEqual({ version: '1.2.3', isLoading: false, error: null }));
    const backend = installBackendStandIn();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.handle('get_app_version', () => {
      throw 'boom';
    });
    const again = renderHook(() => useVersion());
    await waitFor(() => expect(again.result.current).toEqual({ version: 'Unknown', isLoading: false, error: null }));
  });
});

describe('UpgradeModal', () => {
  it('opens on the quota signal; "View plans" opens the pricing page, else falls back to the webview', async () => {
    const backend = installBackendStandIn();
    render(<UpgradeModal />);
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => void dispatchQuotaExceededIfNeeded(new QuotaExceededError()));
    expect(screen.getByRole('dialog')).toHaveTextContent('Monthly usage limit reached');
    expect(screen.getByRole('dialog')).toHaveTextContent(
      'You have used your included managed API quota for this billing period. Upgrade your plan to keep interview assistance running without interruption.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'View plans' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(backend.state.openedUrls).toEqual([PRICING_URL]);
    expect(PRICING_URL.endsWith('#pricing')).toBe(true);

    backend.handle('plugin:opener|open_url', () => {
      throw 'not allowed';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    act(() => void dispatchQuotaExceededIfNeeded('quota_exceeded'));
    fireEvent.click(screen.getByRole('button', { name: 'View plans' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(error).toHaveBeenCalledWith('Failed to open pricing URL:', 'not allowed');
    expect(open).toHaveBeenCalledWith(PRICING_URL, '_blank', 'noopener,noreferrer');
  });

  it.each([
    ['Not now', () => fireEvent.click(screen.getByRole('button', { name: 'Not now' }))],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['outside press', () => fireEvent.mouseDown(screen.getByTestId('upgrade-modal-backdrop'))],
  ])('%s closes it without opening anything', (_, close) => {
    const backend = installBackendStandIn();
    render(<UpgradeModal />);
    act(() => void dispatchQuotaExceededIfNeeded('quota_exceeded'));
    act(close);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.state.openedUrls).toEqual([]);
  });
});
