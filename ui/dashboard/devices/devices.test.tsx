import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { AudioDevice } from '../../bridge';
import { emptyAudioDevices, type SelectedAudioDevices } from '../../settings/audioDevices';
import { DEFAULT_SCREENSHOT_AUTO_PROMPT, type ScreenshotConfiguration } from '../../settings/screenshot';
import { installBackendStandIn } from '../../testing/backend';
import { AudioSelection, DEVICE_CHANGED_NOTE_MS } from './AudioSelection';
import { getOsInstructions } from './osInstructions';
import Responses from './Responses';
import { ScreenshotConfigs } from './Screenshot';
import { useSettings } from './useSettings';

const dev = (id: string, is_default = false): AudioDevice => ({ id, name: `${id} name`, is_default });

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}

/** The selection as the application context would hold it. */
function Host({ initial, seen }: { initial: SelectedAudioDevices; seen: SelectedAudioDevices[] }) {
  const [devices, setDevices] = useState(initial);
  return (
    <AudioSelection
      selectedAudioDevices={devices}
      setSelectedAudioDevices={(d) => {
        seen.push(d);
        setDevices(d);
      }}
    />
  );
}

const stored = () => JSON.parse(localStorage.getItem('selected_audio_devices') ?? 'null') as unknown;

beforeAll(() => {
  // The list scrolls its chosen entry into view; jsdom lays nothing out.
  Element.prototype.scrollIntoView ??= () => undefined;
});

afterEach(() => {
  vi.useRealTimers();
});

describe('AudioSelection', () => {
  it('replaces only a stored output that is gone, by the default output, and stores the record again', async () => {
    installBackendStandIn({
      state: { inputDevices: [dev('mic1', true), dev('mic2')], outputDevices: [dev('sinkA'), dev('sinkB', true)] },
    });
    const seen: SelectedAudioDevices[] = [];
    const initial = { input: { id: 'mic2', name: 'mic2 name' }, output: { id: 'unplugged', name: 'Old' } };
    render(<Host initial={initial} seen={seen} />);
    await settle();
    const expected = { input: initial.input, output: { id: 'sinkB', name: 'sinkB name' } };
    expect(seen).toEqual([expected]);
    expect(stored()).toEqual(expected);
    expect(screen.getByRole('combobox', { name: 'System Audio' })).toHaveTextContent('sinkB name (Default)');
    expect(screen.getByRole('combobox', { name: 'Microphone' })).toHaveTextContent('mic2 name');
  });

  it('with both lists empty disables both lists, shows both notes and stores nothing', async () => {
    installBackendStandIn({ state: { inputDevices: [], outputDevices: [] } });
    const seen: SelectedAudioDevices[] = [];
    render(<Host initial={emptyAudioDevices()} seen={seen} />);
    await settle();
    expect(screen.getByRole('combobox', { name: 'Microphone' })).toBeDisabled();
    expect(screen.getByRole('combobox', { name: 'Microphone' })).toHaveTextContent('No microphones found');
    expect(screen.getByRole('combobox', { name: 'System Audio' })).toHaveTextContent('No output devices found');
    expect(screen.getByText('⚠️ Click the refresh button to load your microphone devices.')).toBeInTheDocument();
    expect(screen.getByText('⚠️ Click the refresh button to load your system audio devices.')).toBeInTheDocument();
    expect(seen).toEqual([]);
    expect(stored()).toBeNull();
  });

  it('keeps the lists on a failed refresh and logs the failure', async () => {
    const backend = installBackendStandIn({
      state: { inputDevices: [dev('mic1', true)], outputDevices: [dev('s', true)] },
    });
    render(<Host initial={emptyAudioDevices()} seen={[]} />);
    await settle();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend.handle('get_output_devices', () => {
      throw 'PulseAudio: connection refused';
    });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh output device list' }));
    await settle();
    expect(logged).toHaveBeenCalledWith('Error loading audio devices:', 'PulseAudio: connection refused');
    expect(screen.getByRole('combobox', { name: 'Microphone' })).toHaveTextContent('mic1 name (Default)');
    expect(screen.getByRole('combobox', { name: 'Microphone' })).toBeEnabled();
  });

  it('shows the change note for three seconds after the first choice, not extended by a second', async () => {
    installBackendStandIn({
      state: { inputDevices: [dev('mic1', true), dev('mic2'), dev('mic3')], outputDevices: [dev('s', true)] },
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    render(<Host initial={emptyAudioDevices()} seen={[]} />);
    await settle();
    const choose = async (name: string) => {
      const trigger = screen.getByRole('combobox', { name: 'Microphone' });
      fireEvent.keyDown(trigger, { key: 'Enter' });
      await settle();
      fireEvent.keyDown(screen.getByRole('option', { name }), { key: 'Enter' });
      await settle();
    };
    await choose('mic2 name');
    expect(screen.getByText('✓ Microphone changed successfully!').parentElement).toHaveTextContent('Using: mic2 name');
    expect(stored()).toMatchObject({ input: { id: 'mic2', name: 'mic2 name' } });
    act(() => vi.advanceTimersByTime(2_000));
    await choose('mic3 name');
    expect(screen.getByText(/Using: mic3 name/)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(DEVICE_CHANGED_NOTE_MS - 2_000));
    expect(screen.queryByText('✓ Microphone changed successfully!')).toBeNull();
  });
});

it.each([
  ['linux', 'Sound Settings → Input Devices', 'Sound Settings → Output Devices'],
  ['macos', 'System Preferences → Sound → Input', 'System Preferences → Sound → Output'],
  ['haiku', "your system's sound settings", "your system's sound settings"],
])('the sound settings hints on %s', (platform, microphone, output) => {
  expect(getOsInstructions(platform)).toEqual({ microphone, output });
});

/** The screenshot page's state as the application context would hold it. */
function ScreenshotHost({ initial }: { initial: ScreenshotConfiguration }) {
  const [screenshotConfiguration, setScreenshotConfiguration] = useState(initial);
  const s = useSettings({ screenshotConfiguration, setScreenshotConfiguration });
  return <ScreenshotConfigs {...s} />;
}

describe('ScreenshotConfigs', () => {
  it('shows a record without the flag as selection mode with its prompt, and keeps the prompt in manual mode', async () => {
    installBackendStandIn();
    render(<ScreenshotHost initial={{ mode: 'auto', autoPrompt: 'Describe', enabled: false }} />);
    expect(screen.getByRole('combobox', { name: 'Capture Method' })).toHaveTextContent('Selection Mode');
    const prompt = screen.getByPlaceholderText('Enter prompt for automatic screenshot analysis...');
    expect(prompt).toHaveValue('Describe');
    fireEvent.change(prompt, { target: { value: 'Describe it' } });
    expect(JSON.parse(localStorage.getItem('screenshot_config')!)).toEqual({
      mode: 'auto',
      autoPrompt: 'Describe it',
      enabled: false,
    });
    fireEvent.keyDown(screen.getByRole('combobox', { name: 'Processing Mode' }), { key: 'Enter' });
    await settle();
    fireEvent.keyDown(screen.getByRole('option', { name: 'Manual Mode' }), { key: 'Enter' });
    await settle();
    expect(screen.queryByPlaceholderText('Enter prompt for automatic screenshot analysis...')).toBeNull();
    expect(JSON.parse(localStorage.getItem('screenshot_config')!)).toEqual({
      mode: 'manual',
      autoPrompt: 'Describe it',
      enabled: false,
    });
  });

  it('stores all three fields when the capture method changes', async () => {
    installBackendStandIn();
    render(<ScreenshotHost initial={{ mode: 'manual', autoPrompt: DEFAULT_SCREENSHOT_AUTO_PROMPT, enabled: false }} />);
    fireEvent.keyDown(screen.getByRole('combobox', { name: 'Capture Method' }), { key: 'Enter' });
    await settle();
    fireEvent.keyDown(screen.getByRole('option', { name: 'Screenshot Mode' }), { key: 'Enter' });
    await settle();
    expect(JSON.parse(localStorage.getItem('screenshot_config')!)).toEqual({
      mode: 'manual',
      autoPrompt: DEFAULT_SCREENSHOT_AUTO_PROMPT,
      enabled: true,
    });
    expect(screen.getByText('Screenshot Mode: Quickly capture the entire screen with one click.')).toBeVisible();
  });
});

describe('Responses', () => {
  it('shows Auto, English and auto-scroll on to a user who never changed them, and stores one field per change', () => {
    installBackendStandIn();
    render(<Responses />);
    const auto = screen.getByRole('button', { name: /^Auto/ });
    expect(auto).toHaveAttribute('aria-pressed', 'true');
    expect(within(auto).getByLabelText('Selected')).toBeInTheDocument();
    expect(screen.getByRole('combobox')).toHaveTextContent('🇺🇸 English');
    const toggle = screen.getByRole('switch', { name: 'Toggle to disable auto-scroll' });
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByText('Auto-Scroll Enabled')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: /^Short/ }));
    fireEvent.click(toggle);
    expect(JSON.parse(localStorage.getItem('response_settings')!)).toEqual({
      responseLength: 'short',
      language: 'english',
      autoScroll: false,
    });
    expect(screen.getByRole('switch', { name: 'Toggle to enable auto-scroll' })).toBeInTheDocument();
    expect(screen.getByText('Responses will stay at your current scroll position')).toBeInTheDocument();
  });
});
