import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { WhenShown } from './WhenShown';

function setVisibility(state: DocumentVisibilityState) {
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(state);
  act(() => {
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

afterEach(() => vi.restoreAllMocks());

describe('WhenShown', () => {
  it('builds nothing while the window has never been shown, then stays built', () => {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    const prepare = vi.fn();
    render(
      <WhenShown prepare={prepare}>
        <p>pages</p>
      </WhenShown>,
    );
    expect(screen.queryByText('pages')).toBeNull();
    expect(prepare).toHaveBeenCalledTimes(1);
    setVisibility('visible');
    expect(screen.getByText('pages')).toBeTruthy();
    // Hidden again (the dashboard closed): what the user left stays as it was.
    setVisibility('hidden');
    expect(screen.getByText('pages')).toBeTruthy();
  });

  it('builds at once in a window that is visible', () => {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
    const prepare = vi.fn();
    render(
      <WhenShown prepare={prepare}>
        <p>pages</p>
      </WhenShown>,
    );
    expect(screen.getByText('pages')).toBeTruthy();
    expect(prepare).not.toHaveBeenCalled();
  });
});
