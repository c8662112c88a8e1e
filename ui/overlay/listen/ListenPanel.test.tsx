import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SystemAudio } from '../../interview/useSystemAudio';
import { SCREEN_RECORDING_PERMISSION_MESSAGE } from '../../permissions';
import type { ChatMessage } from '../../stores/conversations';
import { installBackendStandIn } from '../../testing/backend';
import {
  DEFAULT_LISTEN_PANEL_ENVIRONMENT,
  ListenOverlayHeaderStatus,
  ListenOverlayPanel,
  SCREEN_CAPTURE_TIMEOUT_MESSAGE,
  SCREEN_CAPTURE_TIMEOUT_MS,
  SystemAudio as SystemAudioButton,
  type ListenPanelEnvironment,
} from './ListenPanel';
import { fakeSystemAudio } from './testing';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function renderPanel(overrides: Partial<SystemAudio> = {}, environment: Partial<ListenPanelEnvironment> = {}) {
  const systemAudio = fakeSystemAudio(overrides);
  const env = { ...DEFAULT_LISTEN_PANEL_ENVIRONMENT, ...environment };
  const view = render(<ListenOverlayPanel systemAudio={systemAudio} environment={env} />);
  const rerender = (more: Partial<SystemAudio>) =>
    view.rerender(<ListenOverlayPanel systemAudio={{ ...systemAudio, ...more }} environment={env} />);
  return { systemAudio, view, rerender };
}

const button = (name: string) => screen.queryByRole('button', { name });
const text = (t: string) => screen.queryByText(t);

describe('interview button', () => {
  it.each([
    [{ setupRequired: true, error: 'x' }, 'Setup', 'Setup required - Click for instructions', false],
    [{ capturing: true, error: 'x' }, 'Stop', 'Stop interview mode', true],
    [{ error: 'No device' }, 'Error', 'Error: No device', true],
    [{}, 'Interview mode', 'Listens to the interviewer and suggests answers automatically', false],
  ] as [Partial<SystemAudio>, string, string, boolean][])('%o shows %s', (state, label, tooltip, danger) => {
    render(<SystemAudioButton systemAudio={fakeSystemAudio(state)} />);
    const el = screen.getByRole('button', { hidden: true });
    expect(el).toHaveTextContent(label);
    expect(el).toHaveAttribute('title', tooltip);
    expect(el.classList.contains('hv-overlay-action--danger')).toBe(danger);
  });

  it('stops while capturing, else asks to start; folds away while capturing', () => {
    const idle = fakeSystemAudio();
    const { rerender } = render(<SystemAudioButton systemAudio={idle} />);
    fireEvent.click(screen.getByRole('button'));
    expect(idle.requestStartCapture).toHaveBeenCalledOnce();
    const capturing = fakeSystemAudio({ capturing: true });
    rerender(<SystemAudioButton systemAudio={capturing} />);
    const el = screen.getByRole('button', { hidden: true });
    fireEvent.click(el);
    expect(capturing.stopCapture).toHaveBeenCalledOnce();
    expect(el).toHaveClass('hv-overlay-action--collapsed');
    expect(el).toHaveAttribute('aria-hidden', 'true');
  });

  it('is active while the panel is open without a capture, and then shows only its icon', () => {
    render(<SystemAudioButton systemAudio={fakeSystemAudio({ isPopoverOpen: true })} />);
    const el = screen.getByRole('button', { name: 'Interview mode' });
    expect(el).toHaveClass('hv-overlay-action--active');
    expect(el.querySelector('.hv-sr-only')).toHaveTextContent('Interview mode');
  });
});

describe('header status', () => {
  const base = { setupRequired: false, error: '', isProcessing: false, isAIProcessing: false, capturing: false };
  it.each([
    ['idle', {}, []],
    ['setup with an error', { setupRequired: true, error: 'x', capturing: true }, []],
    ['capturing, panel open', { capturing: true }, ['Stop', 'Listening']],
    ['capturing, folded', { capturing: true, listenPanelExpanded: false }, ['Expand', 'Stop', 'Listening']],
    ['error, not capturing', { error: 'Mic lost' }, ['Mic lost']],
    ['error while capturing', { capturing: true, error: 'Mic lost' }, ['Stop', 'Mic lost', 'Listening']],
    ['transcribing', { capturing: true, isProcessing: true }, ['Stop', 'Transcribing…']],
    ['answer awaited', { capturing: true, isProcessing: true, isAIProcessing: true }, ['Stop', 'Thinking…']],
  ] as [string, object, string[]][])('%s', (_name, state, parts) => {
    const { container } = render(
      <ListenOverlayHeaderStatus {...base} {...state} onExpandListenPanel={vi.fn()} onStop={vi.fn()} />,
    );
    const root = container.firstElementChild;
    if (parts.length === 0) {
      expect(root).toBeNull();
      return;
    }
    expect([...root!.children].map((child) => child.textContent)).toEqual(parts);
  });

  it('leaves out the status chip when that control is off, and the stop button without a handler', () => {
    render(<ListenOverlayHeaderStatus {...base} capturing isControlEnabled={(id) => id !== 'statusIndicator'} />);
    expect(text('Listening')).toBeNull();
    expect(button('Stop')).toBeNull();
  });

  it('shows the whole error as the chip tooltip', () => {
    const error = 'A'.repeat(300);
    render(<ListenOverlayHeaderStatus {...base} error={error} />);
    expect(screen.getByRole('alert')).toHaveAttribute('title', error);
  });
});

describe('listen panel by state', () => {
  it('is absent with nothing to show', () => {
    const { view } = renderPanel();
    expect(view.container).toBeEmptyDOMElement();
  });

  it('setup required with an error: the permission flow alone, and Close', () => {
    installBackendStandIn({ commands: { check_system_audio_access: () => false, probe_system_audio_access: () => false } });
    renderPanel({ setupRequired: true, error: 'Access missing', lastAIResponse: 'An answer' });
    expect(screen.getByRole('heading', { name: 'Setup required' })).toBeInTheDocument();
    expect(button('Close')).toBeInTheDocument();
    for (const absent of ['Screenshot', 'New', 'Settings', 'Help & Shortcuts', 'Edit']) expect(button(absent)).toBeNull();
    expect(text('Quick Actions')).toBeNull();
    expect(text('An answer')).toBeNull();
    expect(screen.queryByRole('group', { name: 'Recording mode' })).toBeNull();
    expect(text('Checking Permissions')).toBeInTheDocument();
  });

  it('starts interview mode once the permission flow finds access, and "New" starts a new conversation', async () => {
    vi.useFakeTimers();
    installBackendStandIn();
    const { systemAudio, rerender } = renderPanel({ setupRequired: true });
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(text('Permission Granted')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(systemAudio.requestStartCapture).toHaveBeenCalledOnce();
    rerender({ setupRequired: false, capturing: true });
    fireEvent.click(button('New')!);
    expect(systemAudio.startNewConversation).toHaveBeenCalledOnce();
  });

  it('an error without a capture: mode switch, screenshot, New and Close; Close asks for the small window', () => {
    const { systemAudio } = renderPanel({ error: 'Failed' });
    expect(screen.getByRole('group', { name: 'Recording mode' })).toBeInTheDocument();
    for (const present of ['Screenshot', 'New', 'Close', 'Settings', 'Help & Shortcuts'])
      expect(button(present)).not.toBeNull();
    expect(button('Collapse')).toBeNull();
    fireEvent.click(button('Close')!);
    expect(systemAudio.setIsPopoverOpen).toHaveBeenCalledWith(false);
    expect(systemAudio.resizeWindow).toHaveBeenLastCalledWith(false);
  });

  it('capturing in automatic mode: visualiser, Collapse, no recording panel, no footer without an answer', () => {
    const { systemAudio } = renderPanel({ capturing: true });
    expect(screen.getByTestId('listen-visualizer')).toHaveAttribute('data-level', '0.2');
    expect(button('Close')).toBeNull();
    fireEvent.click(button('Collapse')!);
    expect(systemAudio.collapseListenPanel).toHaveBeenCalledOnce();
    expect(button('Tap to record')).toBeNull();
    expect(text('Quick Actions')).toBeNull();
    expect(screen.getByRole('switch', { name: 'Include my mic on the next question' })).toBeInTheDocument();
  });

  it.each([
    [{ isRecordingInContinuousMode: true, isInterviewerSpeaking: true }, '1', 'true'],
    [{ isInterviewerSpeaking: true }, '0.9', 'true'],
    [{ isCandidateMicListening: true }, '0.65', 'true'],
    [{}, '0.2', 'false'],
  ] as [Partial<SystemAudio>, string, string][])('visualiser activity for %o is %s', (state, level, speaking) => {
    renderPanel({ capturing: true, ...state });
    const visualizer = screen.getByTestId('listen-visualizer');
    expect(visualizer).toHaveAttribute('data-level', level);
    expect(visualizer).toHaveAttribute('data-speaking', speaking);
  });

  it('hides the controls the overlay has turned off, and the screenshot for a model without images', () => {
    renderPanel({ capturing: true }, { isControlEnabled: () => false, supportsImages: false });
    expect(screen.queryByTestId('listen-visualizer')).toBeNull();
    expect(button('Screenshot')).toBeNull();
  });

  it('sets the panel height from the overlay dimensions', () => {
    const { view } = renderPanel({ capturing: true }, { expandedHeight: 480 });
    const panel = view.container.firstElementChild as HTMLElement;
    expect(panel.style.height).toBe('480px');
    expect(panel.style.maxHeight).toBe('480px');
    expect(panel.style.getPropertyValue('--overlay-expanded-max-h')).toBe('480px');
    expect(panel.querySelector('[data-slot="overlay-listen-popover"]')).not.toBeNull();
    expect(panel.querySelector('[data-overlay-scroll-viewport]')).not.toBeNull();
  });

  it('with nothing transcribed or answered shows no results, but settings and help', () => {
    renderPanel({ capturing: true });
    expect(text('AI Response')).toBeNull();
    expect(button('Settings')).not.toBeNull();
    expect(button('Help & Shortcuts')).not.toBeNull();
  });

  it('disables the mode switch while busy, and switches modes', () => {
    const { systemAudio, rerender } = renderPanel({ capturing: true });
    fireEvent.click(button('Manual')!);
    expect(systemAudio.switchRecordingMode).toHaveBeenCalledWith(false);
    rerender({ isAIProcessing: true });
    expect(button('Auto')).toBeDisabled();
    expect(screen.getByRole('switch', { name: 'Include my mic on the next question' })).toBeDisabled();
  });

  it('shows the answer with copy button and quick actions in the footer once answered', () => {
    renderPanel({ capturing: true, lastTranscription: 'Why Rust?', lastAIResponse: 'Because **safety**.' });
    expect(text('Why Rust?')).toBeInTheDocument();
    expect(screen.getByText('safety').tagName).toBe('STRONG');
    expect(button('Copy to clipboard')).toBeInTheDocument();
    expect(text('Quick Actions')).toBeInTheDocument();
    expect(button('What should I say?')).toBeInTheDocument();
  });

  it('shows the stealth confirmation and wires its answers', () => {
    const { systemAudio } = renderPanel({ error: 'x', stealthOffConfirmOpen: true });
    fireEvent.click(button('Continue visible')!);
    fireEvent.click(button('Hide overlay')!);
    fireEvent.click(button('Cancel')!);
    expect(systemAudio.continueInterviewWithoutStealth).toHaveBeenCalledOnce();
    expect(systemAudio.startInterviewWithStealth).toHaveBeenCalledOnce();
    expect(systemAudio.dismissStealthOffConfirm).toHaveBeenCalled();
  });

  it('shows the attached screenshot with its label or the default description, and clears both', () => {
    const { systemAudio, rerender } = renderPanel({ capturing: true, attachedScreenshot: 'AAAA' });
    expect(screen.getByAltText('Screenshot')).toHaveAttribute('src', 'data:image/png;base64,AAAA');
    expect(text('Sent when the interviewer finishes their next question')).toBeInTheDocument();
    expect(button('Screenshot')).toHaveClass('hv-overlay-action--active');
    rerender({ attachedScreenshot: 'AAAA', attachedScreenshotLabel: 'Code: main.rs' });
    expect(text('Code: main.rs')).toBeInTheDocument();
    fireEvent.click(button('Remove screenshot')!);
    expect(systemAudio.setAttachedScreenshot).toHaveBeenCalledWith(null);
    expect(systemAudio.setAttachedScreenshotLabel).toHaveBeenCalledWith('');
  });

  it('shows the inline mic details only when there is something to tell', () => {
    const { rerender } = renderPanel({ capturing: true, includeMySpeech: true });
    expect(text('Uses your mic once, on the next question')).toBeNull();
    rerender({ includeMySpeech: true, candidateSpeechNotice: 'Say it again' });
    expect(text('Uses your mic once, on the next question')).toBeInTheDocument();
    expect(text('Say it again')).toBeInTheDocument();
  });
});

describe('manual mode', () => {
  const manual = (more: Partial<SystemAudio> = {}): Partial<SystemAudio> => ({
    capturing: true,
    vadConfig: { ...fakeSystemAudio().vadConfig, enabled: false, max_recording_duration_secs: 120 },
    ...more,
  });

  it('not recording: hold to record, tap to record', () => {
    const { systemAudio } = renderPanel(manual());
    expect(text('Hold to record')).toBeInTheDocument();
    expect(text('Hold Spacebar to capture the interviewer, release to send')).toBeInTheDocument();
    fireEvent.click(button('Tap to record')!);
    expect(systemAudio.startContinuousRecording).toHaveBeenCalledOnce();
  });

  it.each([
    [30, '25%'],
    [120, '100%'],
    [500, '100%'],
  ])('recording %i s of 120 fills the bar to %s', (progress, width) => {
    const { systemAudio } = renderPanel(manual({ isRecordingInContinuousMode: true, recordingProgress: progress }));
    expect(screen.getByRole('progressbar').style.width).toBe(width);
    expect(text(`${progress}s`)).toBeInTheDocument();
    expect(text('120s max')).toBeInTheDocument();
    expect(text('Recording…')).toBeInTheDocument();
    expect(button('Auto')).toBeDisabled();
    fireEvent.click(button('Discard')!);
    fireEvent.click(button('Stop & Send')!);
    expect(systemAudio.ignoreContinuousRecording).toHaveBeenCalledOnce();
    expect(systemAudio.manualStopAndSend).toHaveBeenCalledOnce();
  });

  it.each([
    [{ isProcessing: true }, 'Transcribing…'],
    [{ isAIProcessing: true }, 'Thinking…'],
  ] as [Partial<SystemAudio>, string][])('while busy shows only the chip %s', (state, chip) => {
    const { view } = renderPanel(manual(state));
    const recording = view.container.querySelector('.hv-overlay-manual')!;
    expect(recording).toHaveTextContent(chip);
    expect(button('Tap to record')).toBeNull();
  });
});

describe('results', () => {
  const message = (id: string, role: 'user' | 'assistant', timestamp: number): ChatMessage => ({
    id,
    role,
    content: `${role} ${id}`,
    timestamp,
  });

  it.each([
    [2, []],
    [5, ['user m4', 'assistant m5', 'user m3']],
  ] as [number, string[]][])('conversation mode with %i messages lists the older ones newest first', (count, expected) => {
    const stamps = [500, 400, 100, 300, 200];
    const roles: ('user' | 'assistant')[] = ['assistant', 'user', 'user', 'user', 'assistant'];
    const messages = stamps.slice(0, count).map((t, i) => message(`m${i + 1}`, roles[i]!, t));
    renderPanel({
      capturing: true,
      lastTranscription: 'Q',
      lastAIResponse: 'A',
      conversation: { id: 'c', title: '', messages, createdAt: 0, updatedAt: 0 },
    });
    fireEvent.click(screen.getByRole('switch', { name: 'Conversation mode' }));
    expect(text('Conversation')).toBeInTheDocument();
    const previous = screen.queryByRole('region', { name: 'Previous' });
    if (expected.length === 0) {
      expect(previous).toBeNull();
      return;
    }
    const items = within(previous!).getAllByRole('listitem');
    expect(items.map((item) => item.querySelector('.hv-markdown')!.textContent)).toEqual(expected);
    expect(items.map((item) => item.querySelector('.hv-overlay__mode')!.textContent)).toEqual([
      'Interviewer',
      'AI',
      'Interviewer',
    ]);
  });

  it('puts the answer first in conversation mode', () => {
    renderPanel({ capturing: true, lastTranscription: 'Q', lastAIResponse: 'A' });
    const order = () => screen.getAllByTestId(/-block$/).map((el) => el.dataset.testid);
    expect(order()).toEqual(['interviewer-block', 'answer-block']);
    fireEvent.click(screen.getByRole('switch', { name: 'Conversation mode' }));
    expect(order()).toEqual(['answer-block', 'interviewer-block']);
  });

  it.each([
    [{ isProcessing: true }, 'interviewer-block', 2],
    [{ isAIProcessing: true }, 'answer-block', 3],
  ] as [Partial<SystemAudio>, string, number][])('%o shows placeholder lines in %s', (state, block, lines) => {
    renderPanel({ capturing: true, ...state });
    const skeleton = within(screen.getByTestId(block)).getByTestId('transcript-skeleton');
    expect([...skeleton.children].map((line) => (line as HTMLElement).style.width)).toEqual(
      ['72%', '84%', '60%'].slice(0, lines),
    );
  });

  it('marks a transcript still being spoken as live', () => {
    renderPanel({ capturing: true, lastTranscription: 'So tell me', isInterviewerSpeaking: true });
    expect(text('Live')).toBeInTheDocument();
    expect(text('So tell me')).toHaveClass('hv-overlay__system-text--live');
  });

  it.each([
    ['ctrl', { ctrlKey: true, key: 'k' }, true, true],
    ['meta', { metaKey: true, key: 'k' }, true, true],
    ['ctrl+shift', { ctrlKey: true, shiftKey: true, key: 'K' }, true, false],
    ['plain k', { key: 'k' }, true, false],
    ['ctrl, panel not open', { ctrlKey: true, key: 'k' }, false, false],
  ] as [string, KeyboardEventInit, boolean, boolean][])(
    '%s+K toggles conversation mode: %s/%s',
    (_n, init, open, toggles) => {
      renderPanel({ error: 'x', isPopoverOpen: open, lastAIResponse: 'A' });
      const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
      act(() => {
        window.dispatchEvent(event);
      });
      expect(text(toggles ? 'Conversation' : 'AI Response')).toBeInTheDocument();
      expect(event.defaultPrevented).toBe(toggles);
    },
  );
});

describe('screenshot button', () => {
  function capturingPanel() {
    const backend = installBackendStandIn();
    const t = renderPanel({ capturing: true });
    return { backend, ...t };
  }

  it.each([
    ['Code', 'main.rs — halvore', 'Code: main.rs — halvore'],
    ['Terminal', '   ', 'Terminal'],
  ])('attaches the window of %s titled %j as %j', async (app, title, label) => {
    const { backend, systemAudio } = capturingPanel();
    backend.handle('capture_active_window_to_base64', () => ({
      image_base64: 'IMG',
      app_name: app,
      title,
      fallback: false,
    }));
    await act(async () => fireEvent.click(button('Screenshot')!));
    expect(systemAudio.setAttachedScreenshot).toHaveBeenCalledWith('IMG');
    expect(systemAudio.setAttachedScreenshotLabel).toHaveBeenCalledWith(label);
    expect(systemAudio.setError).not.toHaveBeenCalled();
  });

  it('reports refused screen access and leaves the attachment alone', async () => {
    const { backend, systemAudio } = capturingPanel();
    backend.handle('probe_screen_capture_access', () => false);
    await act(async () => fireEvent.click(button('Screenshot')!));
    expect(systemAudio.setError).toHaveBeenCalledWith(SCREEN_RECORDING_PERMISSION_MESSAGE);
    expect(backend.callsOf('capture_active_window_to_base64')).toHaveLength(0);
    expect(systemAudio.setAttachedScreenshot).not.toHaveBeenCalled();
  });

  it('reports a capture failure as text', async () => {
    const { backend, systemAudio } = capturingPanel();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend.handle('capture_active_window_to_base64', () => {
      throw 'No capturable windows found (window enumeration)';
    });
    await act(async () => fireEvent.click(button('Screenshot')!));
    expect(systemAudio.setError).toHaveBeenCalledWith('No capturable windows found (window enumeration)');
    expect(button('Screenshot')).not.toBeDisabled();
  });

  it('ignores a second click during a capture, and gives up after the time limit', async () => {
    vi.useFakeTimers();
    const { backend, systemAudio } = capturingPanel();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend.handle('capture_active_window_to_base64', () => new Promise(() => undefined));
    const el = button('Screenshot')!;
    await act(async () => {
      fireEvent.click(el);
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(button('Capturing…')).toBeDisabled();
    fireEvent.click(el);
    await act(() => vi.advanceTimersByTimeAsync(SCREEN_CAPTURE_TIMEOUT_MS - 100));
    expect(systemAudio.setError).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(backend.callsOf('capture_active_window_to_base64')).toHaveLength(1);
    expect(systemAudio.setError).toHaveBeenCalledWith(SCREEN_CAPTURE_TIMEOUT_MESSAGE);
    expect(button('Screenshot')).not.toBeDisabled();
    expect(systemAudio.setAttachedScreenshot).not.toHaveBeenCalled();
  });
});

describe('window size', () => {
  it('asks for the expanded window once the panel shows, at the next frame', async () => {
    const { systemAudio } = renderPanel({ capturing: true });
    await act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
    expect(systemAudio.resizeWindow).toHaveBeenCalledWith(true);
  });
});
