import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn } from '../testing/backend';
import { AppProvider } from './AppProvider';
import { DashboardHomeRoute } from './DashboardHomeRoute';

afterEach(() => vi.restoreAllMocks());

function renderHome() {
  render(
    <MemoryRouter initialEntries={['/dashboard']}>
      <AppProvider>
        <DashboardHomeRoute />
      </AppProvider>
    </MemoryRouter>,
  );
}

describe('home page over the application context', () => {
  it('the stealth card flips at once and back when the back end refuses', async () => {
    const backend = installBackendStandIn({ label: 'dashboard' });
    localStorage.setItem('overlay_stealth_mode', 'true');
    renderHome();
    const off = await screen.findByRole('button', { name: 'Turn off stealth' });
    await waitFor(() => expect(backend.callsOf('set_stealth_mode')).toEqual([{ enabled: true }]));

    let refuse: (reason: string) => void = () => undefined;
    backend.handle('set_stealth_mode', () => new Promise((_, reject) => (refuse = reject)));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fireEvent.click(off);
    expect(await screen.findByRole('alert')).toHaveTextContent('Stealth mode is off — the overlay is visible to others');
    refuse('Stealth is not available');
    expect(await screen.findByText('Stealth mode is on')).toBeInTheDocument();
    expect(localStorage.getItem('overlay_stealth_mode')).toBe('true');
    expect(errors).toHaveBeenCalledWith('Failed to apply stealth mode:', 'Stealth is not available');
  });

  it('switches stealth on from the warning card', async () => {
    const backend = installBackendStandIn({ label: 'dashboard', state: { stealth: false } });
    localStorage.setItem('overlay_stealth_mode', 'false');
    renderHome();
    fireEvent.click(await screen.findByRole('button', { name: 'Turn stealth on' }));
    expect(await screen.findByText('Stealth mode is on')).toBeInTheDocument();
    await waitFor(() => expect(backend.state.stealth).toBe(true));
  });

  it('reads the chosen speech engine from the context', async () => {
    installBackendStandIn({ label: 'dashboard' });
    localStorage.setItem('curl_selected_stt_provider', JSON.stringify({ provider: 'halvore-cloud', variables: {} }));
    renderHome();
    expect(await screen.findByText('Halvore Cloud transcription')).toBeInTheDocument();
    expect(screen.getByText('STT: halvore-cloud')).toBeInTheDocument();
  });
});
