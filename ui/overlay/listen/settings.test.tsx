import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PROMPT_TEMPLATES } from '../../answers/prompts';
import type { VadConfig } from '../../bridge';
import { DEFAULT_QUICK_ACTIONS } from '../../interview/interviewSettings';
import { DEFAULT_VAD_CONFIG } from '../../interview/speech';
import { publishRagSources, type WikiSnippet } from '../../knowledge/retrieval';
import { PERMISSION_MESSAGES } from '../../permissions';
import { installBackendStandIn } from '../../testing/backend';
import { CandidateSpeechToggle, QuickActions, RagSourceIndicator } from './extras';
import { PermissionFlow } from './PermissionFlow';
import {
  activeSensitivityPreset,
  describeInvokeError,
  resetVadConfig,
  SENSITIVITY_PRESETS,
  shortcutModifier,
} from './presets';
import { SettingsPanel, Warning } from './SettingsPanel';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const config = (patch: Partial<VadConfig> = {}): VadConfig => ({ ...DEFAULT_VAD_CONFIG, ...patch });

describe('sensitivity presets', () => {
  it('hold these numbers, in this order', () => {
    expect(
      SENSITIVITY_PRESETS.map((p) => [p.key, p.label, p.sensitivity_rms, p.noise_gate_threshold, p.description]),
    ).toEqual([
      ['low', 'Low', 0.015, 0.005, 'Only picks up clear, loud speech'],
      ['normal', 'Normal', 0.012, 0.003, 'Balanced for typical conversations'],
      ['high', 'High', 0.008, 0.002, 'Picks up quieter speech'],
    ]);
  });

  it.each([
    [0.0125, 0.0035, 'normal'],
    [0.01, 0.003, 'custom'],
    [0.015, 0.005, 'low'],
    [0.0079, 0.0021, 'high'],
    // Just past the tolerance on one value.
    [0.008, 0.001, 'custom'],
  ])('rms %f with gate %f is %s', (rms, gate, expected) => {
    expect(activeSensitivityPreset(config({ sensitivity_rms: rms, noise_gate_threshold: gate }))).toBe(expected);
  });

  it('reset keeps the mode and writes the longer silence', () => {
    expect(resetVadConfig(config({ enabled: false, silence_chunks: 99, hop_size: 512 }))).toEqual({
      enabled: false,
      hop_size: 1024,
      sensitivity_rms: 0.012,
      peak_threshold: 0.035,
      silence_chunks: 45,
      min_speech_chunks: 7,
      pre_speech_chunks: 12,
      noise_gate_threshold: 0.003,
      max_recording_duration_secs: 180,
    });
  });

  it.each([
    ['Boom', 'Boom'],
    [new Error('Bad'), 'Bad'],
    [42, '42'],
    [null, 'null'],
  ])('describes the failure %o as %j', (failure, textOut) => {
    expect(describeInvokeError(failure)).toBe(textOut);
  });

  it.each([
    ['MacIntel', '⌘'],
    ['Linux x86_64', 'Ctrl'],
    ['Win32', 'Ctrl'],
  ])('modifier on %s is %s', (platform, mod) => {
    expect(shortcutModifier(platform)).toBe(mod);
  });
});

function Settings({ initial, onUpdate }: { initial: VadConfig; onUpdate: (c: VadConfig) => void }) {
  const [vad, setVad] = useState(initial);
  const [useSystemPrompt, setUseSystemPrompt] = useState(true);
  const [context, setContext] = useState('');
  const [transparency, setTransparency] = useState(20);
  return (
    <SettingsPanel
      vadConfig={vad}
      onUpdateVadConfig={(c) => {
        onUpdate(c);
        setVad(c);
      }}
      useSystemPrompt={useSystemPrompt}
      setUseSystemPrompt={setUseSystemPrompt}
      contextContent={context}
      setContextContent={setContext}
      transparency={transparency}
      onSetTransparency={setTransparency}
    />
  );
}

function renderSettings(initial: VadConfig, advanced = false) {
  const onUpdate = vi.fn();
  render(<Settings initial={initial} onUpdate={onUpdate} />);
  fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
  if (advanced) fireEvent.click(screen.getByRole('button', { name: 'Advanced Settings' }));
  return onUpdate;
}

const slider = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const valueOf = (label: string) =>
  slider(label).closest('.hv-listen-field')!.querySelector('.hv-listen-field__value')!.textContent;

describe('settings panel', () => {
  it('is closed at start', () => {
    render(<Settings initial={config()} onUpdate={vi.fn()} />);
    expect(screen.queryByText('Recording')).toBeNull();
  });

  it.each([
    [0.0125, 0.0035, 'Normal', 'Balanced for typical conversations'],
    [0.01, 0.003, null, 'Custom sensitivity values'],
  ])('rms %f gate %f: active %s', (rms, gate, active, description) => {
    renderSettings(config({ sensitivity_rms: rms, noise_gate_threshold: gate }));
    const pressed = screen.queryAllByRole('button', { pressed: true }).map((b) => b.textContent);
    expect(pressed).toEqual(active ? [active] : []);
    expect(screen.getByText(description)).toBeInTheDocument();
  });

  it('a preset sets its two values and keeps the rest', () => {
    const onUpdate = renderSettings(config({ silence_chunks: 30 }));
    fireEvent.click(screen.getByRole('button', { name: 'High' }));
    expect(onUpdate).toHaveBeenLastCalledWith(
      config({ silence_chunks: 30, sensitivity_rms: 0.008, noise_gate_threshold: 0.002 }),
    );
    expect(screen.getByRole('button', { name: 'High' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('the stored silence of 14 chunks shows 0.3s with the slider at its end, 1.0s after a reset', () => {
    const onUpdate = renderSettings(config({ silence_chunks: 14 }), true);
    expect(valueOf('Silence Duration')).toBe('0.3s');
    expect(slider('Silence Duration').value).toBe('20');
    fireEvent.click(screen.getByRole('button', { name: 'Reset to Defaults' }));
    expect(onUpdate).toHaveBeenLastCalledWith(expect.objectContaining({ silence_chunks: 45 }));
    expect(valueOf('Silence Duration')).toBe('1.0s');
  });

  it.each([
    [150, '3 min', '2.5'],
    [90, '2 min', '1.5'],
    [180, '3 min', '3'],
  ])('manual mode with %i s shows %s and the slider at %s', (secs, label, value) => {
    renderSettings(config({ enabled: false, max_recording_duration_secs: secs }));
    expect(valueOf('Max Recording Duration')).toBe(label);
    expect(slider('Max Recording Duration').value).toBe(value);
    expect(screen.queryByText('Speech Sensitivity')).toBeNull();
  });

  it.each([
    ['Max Recording Duration', '1.5', { max_recording_duration_secs: 90 }, false],
    ['Speech Sensitivity (Raw)', '7.5', { sensitivity_rms: 0.0075 }, true],
    ['Silence Duration', '60', { silence_chunks: 60 }, true],
    ['Noise Gate', '4.2', { noise_gate_threshold: 0.0042 }, true],
  ] as [string, string, Partial<VadConfig>, boolean][])(
    'moving %s to %s sends the whole record',
    (label, value, patch, automatic) => {
      const start = config({ enabled: automatic });
      const onUpdate = renderSettings(start, true);
      fireEvent.change(slider(label), { target: { value } });
      const sent = onUpdate.mock.lastCall![0] as VadConfig;
      for (const [key, expected] of Object.entries(patch))
        expect(sent[key as keyof VadConfig]).toBeCloseTo(expected as number, 9);
      expect({ ...sent, ...patch }).toEqual({ ...start, ...patch });
    },
  );

  it('shows the raw values in thousandths and only the noise gate in manual mode', () => {
    renderSettings(config({ sensitivity_rms: 0.0125, noise_gate_threshold: 0.0035 }), true);
    expect(valueOf('Speech Sensitivity (Raw)')).toBe('12.5');
    expect(valueOf('Noise Gate')).toBe('3.5');
  });

  it('manual mode hides the automatic-only advanced values', () => {
    renderSettings(config({ enabled: false }), true);
    expect(screen.queryByLabelText('Silence Duration')).toBeNull();
    expect(screen.getByLabelText('Noise Gate')).toBeInTheDocument();
  });

  it('transparency and the custom context with its templates', () => {
    renderSettings(config());
    fireEvent.change(slider('Overlay transparency'), { target: { value: '55' } });
    expect(valueOf('Overlay transparency')).toBe('55%');
    expect(screen.getByText('Using default prompt from settings')).toBeInTheDocument();
    expect(screen.queryByPlaceholderText('Enter custom system prompt and context...')).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Use System Prompt' }));
    expect(screen.getByText('Using custom context below')).toBeInTheDocument();
    const picker = screen.getByRole('combobox', { name: 'Templates' }) as HTMLSelectElement;
    const template = PROMPT_TEMPLATES[1]!;
    fireEvent.change(picker, { target: { value: template.id } });
    expect(screen.getByPlaceholderText('Enter custom system prompt and context...')).toHaveValue(template.prompt);
    expect(picker.value).toBe('');
  });

  it('opens the dashboard without arguments', async () => {
    const backend = installBackendStandIn();
    renderSettings(config());
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Open dashboard' })));
    expect(backend.callsOf('open_dashboard')).toEqual([{}]);
  });
});

describe('permission flow', () => {
  function setup(access: { check?: boolean; probeAfter?: number } = {}) {
    vi.useFakeTimers();
    let probes = 0;
    const backend = installBackendStandIn({
      commands: {
        check_system_audio_access: () => access.check ?? false,
        probe_system_audio_access: () => {
          probes += 1;
          return access.probeAfter !== undefined && probes > access.probeAfter;
        },
      },
    });
    const granted = vi.fn();
    const denied = vi.fn();
    render(<PermissionFlow onPermissionGranted={granted} onPermissionDenied={denied} />);
    const status = () => screen.getByRole('status').textContent;
    return { backend, granted, denied, status, probes: () => probes };
  }

  it('with access granted shows "Permission Granted" and starts 500 ms later, once', async () => {
    const t = setup({ check: true });
    expect(t.status()).toContain('Checking Permissions');
    expect(t.status()).toContain('Verifying system audio access...');
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(t.status()).toBe('Permission GrantedStarting capture...');
    await act(() => vi.advanceTimersByTimeAsync(480));
    expect(t.granted).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(t.granted).toHaveBeenCalledOnce();
  });

  it('without access shows what is missing and the manual steps', async () => {
    const t = setup();
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(t.status()).toBe(`Permission Required${PERMISSION_MESSAGES.system_audio}`);
    expect(t.denied).toHaveBeenCalledOnce();
    expect(screen.getByRole('button', { name: 'Open System Audio Settings' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Manual setup' }));
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'Open System Settings',
      'Go to Privacy & Security',
      'Select Screen & System Audio Recording',
      'Enable Halvore',
    ]);
  });

  it('polls once a second, gives up after 20 attempts, and counts from zero on the next press', async () => {
    const t = setup();
    await act(() => vi.advanceTimersByTimeAsync(10));
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const count = () => screen.getByRole('status').textContent!.match(/\((\d+)\/20\)/)?.[1];
    // The permission request waits up to 19 s for the user before the polling starts.
    const REQUEST_MS = 19_000;

    fireEvent.click(screen.getByRole('button', { name: 'Grant Permission' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(t.status()).toContain('Waiting for Permission');
    expect(t.status()).toContain('Enable Halvore in System Settings (0/20)');
    await act(() => vi.advanceTimersByTimeAsync(REQUEST_MS + 1_000));
    expect(count()).toBe('1');
    await act(() => vi.advanceTimersByTimeAsync(18_000));
    expect(count()).toBe('19');
    expect(t.denied).toHaveBeenCalledOnce();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(t.status()).toContain('Permission Required');
    expect(t.denied).toHaveBeenCalledTimes(2);
    const probesAtEnd = t.probes();
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(t.probes()).toBe(probesAtEnd);

    fireEvent.click(screen.getByRole('button', { name: 'Grant Permission' }));
    await act(() => vi.advanceTimersByTimeAsync(REQUEST_MS + 500));
    expect(count()).toBe('20');
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(count()).toBe('1');
    expect(t.granted).not.toHaveBeenCalled();
  });

  it('stops polling when access arrives and starts the capture', async () => {
    const t = setup();
    await act(() => vi.advanceTimersByTimeAsync(10));
    t.backend.handle('probe_system_audio_access', () => true);
    t.backend.handle('check_system_audio_access', () => true);
    fireEvent.click(screen.getByRole('button', { name: 'Grant Permission' }));
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(t.status()).toContain('Permission Granted');
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(t.granted).toHaveBeenCalledOnce();
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(t.granted).toHaveBeenCalledOnce();
  });
});

describe('quick actions', () => {
  function Harness({ onAction, onAdd }: { onAction: (a: string) => void; onAdd: (a: string) => void }) {
    const [actions, setActions] = useState<string[]>([...DEFAULT_QUICK_ACTIONS]);
    const [managing, setManaging] = useState(false);
    const [show, setShow] = useState(true);
    return (
      <QuickActions
        actions={actions}
        onActionClick={onAction}
        onAddAction={(a) => {
          onAdd(a);
          setActions((list) => (list.includes(a) ? list : [...list, a]));
        }}
        onRemoveAction={(a) => setActions((list) => list.filter((x) => x !== a))}
        isManaging={managing}
        setIsManaging={setManaging}
        show={show}
        setShow={setShow}
      />
    );
  }

  function setup() {
    const onAction = vi.fn();
    const onAdd = vi.fn();
    render(<Harness onAction={onAction} onAdd={onAdd} />);
    const chips = () =>
      screen
        .getAllByRole('button')
        .filter((b) => b.classList.contains('hv-listen-quick__chip'))
        .map((b) => b.firstChild!.textContent);
    return { onAction, onAdd, chips };
  }

  it('runs an action on click, but not while editing', () => {
    const t = setup();
    expect(t.chips()).toEqual(['What should I say?', 'Follow-up questions', 'Fact-check', 'Recap']);
    fireEvent.click(screen.getByText('Recap'));
    expect(t.onAction).toHaveBeenCalledWith('Recap');
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.click(screen.getByText('Fact-check'));
    expect(t.onAction).toHaveBeenCalledOnce();
    fireEvent.click(screen.getByRole('button', { name: 'Remove Fact-check' }));
    expect(t.chips()).not.toContain('Fact-check');
    expect(t.onAction).toHaveBeenCalledOnce();
    expect(screen.getByRole('button', { name: 'Done' })).toBeInTheDocument();
  });

  it('adds the trimmed text with Enter or the plus button; an empty field does nothing', () => {
    const t = setup();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    const field = screen.getByPlaceholderText('Add action...');
    const plus = screen.getByRole('button', { name: 'Add action' });
    expect(plus).toBeDisabled();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(t.onAdd).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: '   ' } });
    expect(plus).toBeDisabled();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(t.onAdd).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: '  Shorter  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(t.onAdd).toHaveBeenLastCalledWith('Shorter');
    expect(field).toHaveValue('');
    fireEvent.change(field, { target: { value: 'Recap' } });
    fireEvent.click(plus);
    expect(t.chips()).toEqual(['What should I say?', 'Follow-up questions', 'Fact-check', 'Recap', 'Shorter']);
  });

  it('hiding removes Edit and ends editing', () => {
    setup();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.click(screen.getByRole('button', { name: 'Hide quick actions' }));
    expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull();
    expect(screen.queryByText('Recap')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Show quick actions' }));
    expect(screen.getByRole('button', { name: 'Edit' })).toBeInTheDocument();
    expect(screen.queryByPlaceholderText('Add action...')).toBeNull();
  });
});

describe('include my mic', () => {
  const base = { enabled: true, onEnabledChange: vi.fn(), isListening: false, lastCandidateSpeech: '', notice: '' };

  it('flips on click, with the tooltip of its state', () => {
    const onEnabledChange = vi.fn();
    const { rerender } = render(
      <CandidateSpeechToggle {...base} enabled={false} onEnabledChange={onEnabledChange} variant="chip" />,
    );
    const toggle = screen.getByRole('switch', { name: 'Include my mic on the next question' });
    expect(toggle).toHaveAttribute('title', 'Add what you said to the next answer');
    fireEvent.click(toggle);
    expect(onEnabledChange).toHaveBeenCalledWith(true);
    rerender(<CandidateSpeechToggle {...base} onEnabledChange={onEnabledChange} variant="chip" />);
    expect(toggle).toHaveAttribute('title', 'Your mic will be included on the next question');
    expect(screen.queryByText('Uses your mic once, on the next question')).toBeNull();
  });

  it.each([
    [
      'requesting',
      { micPermissionRequesting: true, micPermissionBlocked: true },
      ['Waiting for microphone permission…'],
      true,
    ],
    [
      'blocked',
      { micPermissionBlocked: true, notice: 'n', lastCandidateSpeech: 'x' },
      ['Allow Halvore in System Settings, then try again.'],
      false,
    ],
    ['listening', { isListening: true, recordingSeconds: 4 }, ['Recording your mic (4s)'], false],
    ['listening, just started', { isListening: true }, ['Recording your mic'], false],
    ['notice', { notice: 'Mic was silent' }, ['Mic was silent'], false],
  ] as [string, object, string[], boolean][])('inline, %s', (_name, props, texts, disabled) => {
    const onOpenMicSettings = vi.fn();
    const { container } = render(<CandidateSpeechToggle {...base} {...props} onOpenMicSettings={onOpenMicSettings} />);
    for (const t of texts) expect(screen.getByText(t)).toBeInTheDocument();
    expect(screen.getByRole('switch')).toHaveProperty('disabled', disabled);
    expect(container.querySelector('.hv-listen-mic-inline__last')).toBeNull();
    const settings = screen.queryByRole('button', { name: 'Open Microphone Settings' });
    expect(settings !== null).toBe(_name === 'blocked');
  });

  it.each([
    ['a'.repeat(120), 'a'.repeat(120)],
    ['a'.repeat(121), `${'a'.repeat(120)}…`],
  ])('shows the last sent text cut at 120 characters', (speech, shown) => {
    const { container } = render(<CandidateSpeechToggle {...base} lastCandidateSpeech={speech} />);
    expect(container.querySelector('.hv-listen-mic-inline__last')!.textContent).toBe(`Last sent: ${shown}`);
  });
});

describe('help', () => {
  const open = (isVadMode: boolean) => {
    render(<Warning isVadMode={isVadMode} />);
    fireEvent.click(screen.getByRole('button', { name: 'Help & Shortcuts' }));
    return [...document.querySelectorAll('.hv-listen-shortcuts__row')].map((row) => [
      row.querySelector('dt')!.textContent,
      row.querySelector('dd')!.textContent,
    ]);
  };

  it.each([
    [
      true,
      'Auto-detect Mode',
      'Interviewer speech is detected automatically. When they finish a question, it is transcribed and sent to the AI.',
      [
        ['Interview mode', 'Ctrl+Shift+M'],
        ['Scroll down', '↓'],
        ['Scroll up', '↑'],
        ['Toggle view', 'Ctrl+K'],
      ],
    ],
    [
      false,
      'Manual Mode',
      'Hold Spacebar to record interviewer audio. Release to send. VAD is off in manual mode.',
      [
        ['Interview mode', 'Ctrl+Shift+M'],
        ['Scroll down', '↓'],
        ['Scroll up', '↑'],
        ['Tap send', 'Enter'],
        ['Hold record', 'Space'],
        ['Discard', 'Esc'],
        ['Toggle view', 'Ctrl+K'],
      ],
    ],
  ])('automatic %s: %s', (isVadMode, title, body, rows) => {
    expect(open(isVadMode)).toEqual(rows);
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.getByText(body)).toBeInTheDocument();
    expect(
      screen.getByText(
        "The AI will receive both the transcribed audio and the screenshot image, allowing it to provide context-aware responses based on what you're viewing.",
      ),
    ).toBeInTheDocument();
    expect([...document.querySelectorAll('.hv-listen-tips li')].map((li) => li.textContent)).toEqual([
      'Tip: Use Auto-detect for hands-free operation during interviews.',
      'Tip: Use Manual mode when you need precise control over what gets transcribed.',
      'Tip: Quick Actions let you send follow-up prompts with one click.',
      'Tip: Use Screenshot to share your screen context with the AI for more relevant responses.',
    ]);
  });
});

describe('prep sources badge', () => {
  const snippet = (documentTitle: string, text: string): WikiSnippet => ({
    chunkId: 1,
    documentId: 1,
    documentTitle,
    text,
    score: 1,
  });

  it('shows the last list received and clears on an empty one', () => {
    const { container } = render(<RagSourceIndicator variant="footer" />);
    expect(container).toBeEmptyDOMElement();
    act(() => publishRagSources([snippet('Resume', 'Led a team'), snippet('Notes', 'Ask about X')]));
    const badge = container.firstElementChild!;
    expect(badge).toHaveTextContent('Prep sourcesResume, Notes');
    expect(badge).toHaveAttribute('title', 'Resume: Led a team\n\nNotes: Ask about X');
    act(() => window.dispatchEvent(new CustomEvent('corvella:rag-sources')));
    expect(container).toBeEmptyDOMElement();
  });
});
