import { render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installBridgeStandIn } from '../bridge/testing';
import { getShortcutsConfig, updateShortcutBinding } from '../settings/shortcuts';
import { App } from './App';

describe('App', () => {
  it('shows the name, and the version once the back end answers', async () => {
    let answer: (version: string) => void = () => {};
    installBridgeStandIn({
      commands: { get_app_version: () => new Promise<string>((resolve) => (answer = resolve)) },
    });

    render(<App />);
    expect(screen.getByText('Halvore')).toBeInTheDocument();
    expect(screen.getByTestId('app-version')).toHaveTextContent(/^$/);

    answer('2.4.6');
    expect(await screen.findByText('2.4.6')).toHaveAttribute('data-testid', 'app-version');
    expect(screen.getByTestId('app-version').textContent).toBe('2.4.6');
    expect(screen.queryByTestId('app-error')).toBeNull();
  });

  it.each([
    ['the back end refuses', true, 'Command get_app_version not allowed by ACL'],
    ['the bridge is missing', false, 'Halvore bridge is not available'],
  ])('shows the error text when %s', async (_, withBridge, text) => {
    if (withBridge) {
      installBridgeStandIn({
        commands: {
          get_app_version: () => {
            throw text;
          },
        },
      });
    }

    render(<App />);

    expect((await screen.findByTestId('app-error')).textContent).toBe(text);
    expect(screen.getByTestId('app-version').textContent).toBe('');
  });

  it('sends the whole stored shortcut table when it mounts', async () => {
    updateShortcutBinding('screenshot', 'ctrl+alt+s');
    const backend = installBridgeStandIn({ commands: { get_app_version: () => '2.4.6', update_shortcuts: () => null } });
    render(<App />);
    await waitFor(() => expect(backend.callsOf('update_shortcuts')).toEqual([{ config: getShortcutsConfig() }]));
  });
});
