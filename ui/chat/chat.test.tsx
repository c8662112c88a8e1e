import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachedFiles, countPickerClicks } from '../testing/attachments';
import { installBackendStandIn } from '../testing/backend';
import { AudioRecorder, pickDictationMimeType, type AudioRecorderProps } from './AudioRecorder';
import { ChatAudio, type ChatAudioProps } from './ChatAudio';
import { ChatFiles, type ChatFilesProps } from './ChatFiles';
import { ChatScreenshot, type ChatScreenshotProps } from './ChatScreenshot';
import { DeleteConfirmationDialog } from './DeleteConfirmationDialog';

const images = (count: number) => attachedFiles(count, 'image/png', 2 * 1024 * 1024);

const pickerClicks = countPickerClicks();

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  Reflect.deleteProperty(navigator, 'mediaDevices');
});

describe('ChatAudio', () => {
  function renderAudio(props: Partial<ChatAudioProps> = {}) {
    const setIsRecording = vi.fn();
    const setMicOpen = vi.fn();
    const view = render(
      <ChatAudio
        micOpen={false}
        isRecording={false}
        halvoreApiEnabled
        selectedSttProvider={{ provider: '', variables: {} }}
        setIsRecording={setIsRecording}
        setMicOpen={setMicOpen}
        {...props}
      />,
    );
    return { setIsRecording, setMicOpen, view, button: screen.getByRole('button', { name: 'Voice input' }) };
  }

  it.each([
    [false, 'Voice input', true],
    [true, 'Recording...', false],
  ])('ready, recording %s: titled "%s", a click sets recording to %s', (isRecording, title, next) => {
    const { button, setIsRecording, setMicOpen } = renderAudio({ isRecording });
    expect(button).toHaveAttribute('title', title);
    expect(button.classList.contains('hv-chat-button--recording')).toBe(isRecording);
    fireEvent.click(button);
    expect(setIsRecording).toHaveBeenCalledWith(next);
    expect(setMicOpen).not.toHaveBeenCalled();
  });

  it('without the service or a speech provider opens the provider notice', () => {
    const { button, setIsRecording, setMicOpen, view } = renderAudio({ halvoreApiEnabled: false });
    fireEvent.click(button);
    expect(setMicOpen).toHaveBeenCalledWith(true);
    expect(setIsRecording).not.toHaveBeenCalled();
    view.rerender(
      <ChatAudio
        micOpen
        isRecording={false}
        halvoreApiEnabled={false}
        selectedSttProvider={null}
        setIsRecording={setIsRecording}
        setMicOpen={setMicOpen}
      />,
    );
    expect(screen.getByText('Speech Provider Required')).toBeInTheDocument();
    expect(screen.getByText('Provider not configured')).toBeInTheDocument();
    expect(screen.getByText('Configure a speech provider in settings to enable voice input.')).toBeInTheDocument();
  });

  it('is disabled when told', () => {
    expect(renderAudio({ disabled: true }).button).toBeDisabled();
  });
});

describe('ChatScreenshot', () => {
  function renderShot(props: Partial<ChatScreenshotProps> = {}) {
    const captureScreenshot = vi.fn();
    render(
      <ChatScreenshot
        screenshotConfiguration={{ enabled: true, mode: 'auto', autoPrompt: '' }}
        attachedFiles={[]}
        isLoading={false}
        isScreenshotLoading={false}
        supportsImages
        captureScreenshot={captureScreenshot}
        {...props}
      />,
    );
    return { button: screen.getByRole('button'), captureScreenshot };
  }

  it.each([
    [true, 'auto', 1, true, 'Screenshot mode (auto) - 1/6 files'],
    [false, 'manual', 3, true, 'Selection mode (manual) - 3/6 files'],
    [true, 'auto', 0, false, 'Screenshot not supported by current AI provider'],
  ])('enabled %s, mode %s, %i files, images %s: "%s"', (enabled, mode, count, supportsImages, title) => {
    const { button } = renderShot({
      screenshotConfiguration: { enabled, mode, autoPrompt: '' },
      attachedFiles: images(count),
      supportsImages,
    });
    expect(button).toHaveAttribute('title', title);
  });

  it.each([
    ['six images', { attachedFiles: images(6) }, true],
    ['an answer loading', { isLoading: true }, true],
    ['a screenshot being taken', { isScreenshotLoading: true }, true],
    ['the view disabled', { disabled: true }, true],
    ['nothing in the way', {}, false],
  ])('with %s disabled: %s', (_, props, disabled) => {
    const { button, captureScreenshot } = renderShot(props);
    expect(button.hasAttribute('disabled')).toBe(disabled);
    fireEvent.click(button);
    expect(captureScreenshot).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });
});

describe('ChatFiles', () => {
  function renderFiles(props: Partial<ChatFilesProps> = {}) {
    const handlers = {
      handleFileSelect: vi.fn(),
      removeFile: vi.fn(),
      onRemoveAllFiles: vi.fn(),
      setIsFilesPopoverOpen: vi.fn(),
    };
    const view = render(
      <ChatFiles attachedFiles={[]} isLoading={false} isFilesPopoverOpen={false} supportsImages {...handlers} {...props} />,
    );
    return { ...handlers, view, button: screen.getByRole('button', { name: 'Attach images' }) };
  }

  it('opens the image picker at once while nothing is attached', () => {
    const { button, setIsFilesPopoverOpen } = renderFiles();
    expect(button).toHaveAttribute('title', 'Attach images');
    fireEvent.click(button);
    expect(pickerClicks.count).toBe(1);
    expect(setIsFilesPopoverOpen).not.toHaveBeenCalled();
    const picker = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect([picker.accept, picker.multiple]).toEqual(['image/*', true]);
  });

  it('with images attached opens the popover of them', () => {
    const { button, setIsFilesPopoverOpen } = renderFiles({ attachedFiles: images(2) });
    expect(document.querySelector('[data-slot="chat-files-badge"]')).toHaveTextContent('2');
    fireEvent.click(button);
    expect(setIsFilesPopoverOpen).toHaveBeenCalledWith(true);
    expect(pickerClicks.count).toBe(0);
  });

  it.each([
    [2, 1, 'Add More', false],
    [3, 2, 'Add More', false],
    [6, 2, 'Add More (6 max)', true],
  ])('with %i images lists them in %i column(s); "%s"', (count, columns, label, full) => {
    const { removeFile, onRemoveAllFiles, setIsFilesPopoverOpen } = renderFiles({
      attachedFiles: images(count),
      isFilesPopoverOpen: true,
    });
    const popover = screen.getByText(`Attached Images (${count}/6)`).closest<HTMLElement>('[data-slot="popover-content"]')!;
    expect(popover.querySelector('ul')).toHaveAttribute('data-columns', String(columns));
    expect(within(popover).getAllByText('2.00 MB')).toHaveLength(count);
    expect(within(popover).getAllByRole('img')[0]).toHaveAttribute('src', 'data:image/png;base64,QUJD');
    const add = within(popover).getByRole('button', { name: label });
    expect(add.hasAttribute('disabled')).toBe(full);
    fireEvent.click(within(popover).getAllByTitle('Remove image')[0]!);
    expect(removeFile).toHaveBeenCalledWith('1000');
    fireEvent.click(within(popover).getByRole('button', { name: 'Remove All' }));
    expect(onRemoveAllFiles).toHaveBeenCalledTimes(1);
    fireEvent.click(within(popover).getByTitle('Close'));
    expect(setIsFilesPopoverOpen).toHaveBeenCalledWith(false);
  });

  it.each([
    [{ supportsImages: false }, 'Image upload not supported by current AI provider', false],
    [{ isLoading: true }, 'Attach images', true],
    [{ disabled: true }, 'Attach images', true],
  ])('%j: titled "%s", disabled %s', (props, title, disabled) => {
    const { button } = renderFiles(props);
    expect(button).toHaveAttribute('title', title);
    expect(button.hasAttribute('disabled')).toBe(disabled);
  });
});

describe('DeleteConfirmationDialog', () => {
  it('asks only while a conversation awaits confirmation', () => {
    const cancelDelete = vi.fn();
    const confirmDelete = vi.fn();
    const view = render(
      <DeleteConfirmationDialog deleteConfirm={null} cancelDelete={cancelDelete} confirmDelete={confirmDelete} />,
    );
    expect(view.container).toBeEmptyDOMElement();
    view.rerender(
      <DeleteConfirmationDialog deleteConfirm="conv_1" cancelDelete={cancelDelete} confirmDelete={confirmDelete} />,
    );
    const dialog = screen.getByRole('alertdialog', { name: 'Delete Conversation' });
    expect(dialog).toHaveAccessibleDescription(
      'Are you sure you want to delete this conversation? This action cannot be undone.',
    );
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(cancelDelete).toHaveBeenCalledTimes(1);
    const remove = within(dialog).getByRole('button', { name: 'Delete' });
    expect(remove).toHaveClass('hv-button--destructive');
    fireEvent.click(remove);
    expect(confirmDelete).toHaveBeenCalledTimes(1);
  });
});

// ---- The recorder ----------------------------------------------------------------------------

class FakeRecorder extends EventTarget {
  static instances: FakeRecorder[] = [];
  static supported = new Set<string>();
  static isTypeSupported(type: string): boolean {
    return FakeRecorder.supported.has(type);
  }
  state: 'inactive' | 'recording' = 'inactive';
  mimeType: string;
  timeslice: number | undefined;
  /** Bytes of the chunk handed over when it stops. */
  lastChunkBytes = 0;

  constructor(
    readonly stream: MediaStream,
    options?: { mimeType?: string },
  ) {
    super();
    if (options?.mimeType !== undefined && !FakeRecorder.supported.has(options.mimeType)) {
      throw new DOMException('unsupported', 'NotSupportedError');
    }
    this.mimeType = options?.mimeType ?? 'audio/mp4';
    FakeRecorder.instances.push(this);
  }
  start(timeslice?: number) {
    this.state = 'recording';
    this.timeslice = timeslice;
  }
  deliver(bytes: number) {
    const event = new Event('dataavailable') as Event & { data: Blob };
    event.data = new Blob([new Uint8Array(bytes).fill(bytes % 251)]);
    this.dispatchEvent(event);
  }
  stop() {
    this.state = 'inactive';
    queueMicrotask(() => {
      this.deliver(this.lastChunkBytes);
      this.dispatchEvent(new Event('stop'));
    });
  }
}

function fakeStream() {
  const track = { kind: 'audio', stop: vi.fn() };
  return { track, stream: { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream };
}

/** The recording decodes to these samples; the clip that goes up is their 16 kHz WAV. */
function stubDecoder(decoded: ArrayBuffer[]) {
  class FakeOfflineContext {
    constructor(
      readonly channels: number,
      readonly length: number,
      readonly sampleRate: number,
    ) {}
    async decodeAudioData(bytes: ArrayBuffer) {
      decoded.push(bytes);
      return {
        numberOfChannels: 1,
        length: 2,
        sampleRate: this.sampleRate,
        getChannelData: () => Float32Array.from([0.5, -0.5]),
      };
    }
  }
  vi.stubGlobal('OfflineAudioContext', FakeOfflineContext);
}

describe('AudioRecorder', () => {
  let media: { getUserMedia: ReturnType<typeof vi.fn>; enumerateDevices: ReturnType<typeof vi.fn> };
  let opened: ReturnType<typeof fakeStream>;
  let decoded: ArrayBuffer[];

  beforeEach(() => {
    FakeRecorder.instances = [];
    FakeRecorder.supported = new Set(['audio/webm', 'audio/ogg']);
    vi.stubGlobal('MediaRecorder', FakeRecorder);
    // The visualiser has no audio graph in jsdom; it only logs that.
    vi.stubGlobal('AudioContext', undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    opened = fakeStream();
    media = {
      getUserMedia: vi.fn(async () => opened.stream),
      enumerateDevices: vi.fn(async () => [
        { kind: 'audioinput', label: 'USB Audio Analog Stereo', deviceId: 'webview-usb', groupId: '' },
      ]),
    };
    Object.defineProperty(navigator, 'mediaDevices', { value: media, configurable: true });
    decoded = [];
    stubDecoder(decoded);
  });

  async function renderRecorder(props: Partial<AudioRecorderProps> = {}) {
    const onTranscriptionComplete = vi.fn();
    const onCancel = vi.fn();
    const view = render(
      <AudioRecorder
        onTranscriptionComplete={onTranscriptionComplete}
        onCancel={onCancel}
        selectedSttProvider={{ provider: 'halvore-cloud', variables: {} }}
        microphone={{ id: 'default', name: 'Default' }}
        {...props}
      />,
    );
    await act(async () => {});
    return { onTranscriptionComplete, onCancel, view, recorder: FakeRecorder.instances.at(-1) };
  }

  const transcriptions = (backend: ReturnType<typeof installBackendStandIn>) =>
    backend.callsOf('stt_transcribe_via_backend');

  it('opens the default microphone without a device constraint and records WebM in 100 ms chunks', async () => {
    vi.useFakeTimers();
    const { recorder } = await renderRecorder();
    expect(media.getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect([recorder!.mimeType, recorder!.timeslice, recorder!.state]).toEqual(['audio/webm', 100, 'recording']);
    expect(screen.queryByText('Initializing...')).toBeNull();
    expect(document.querySelector('canvas')).not.toBeNull();
    expect(screen.getByText('0:00 / 3:00')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(65_400));
    expect(screen.getByText('1:05 / 3:00')).toBeInTheDocument();
  });

  it('shows "Initializing..." until the microphone is open', async () => {
    media.getUserMedia.mockReturnValue(new Promise(() => {}));
    await renderRecorder();
    expect(screen.getByText('Initializing...')).toBeInTheDocument();
  });

  it.each([
    [['audio/ogg'], 'audio/ogg'],
    [['audio/mp4;codecs=opus'], 'audio/mp4;codecs=opus'],
    [[], ''],
  ])('with %j recordable records as %j', (supported, type) => {
    FakeRecorder.supported = new Set(supported);
    expect(pickDictationMimeType()).toBe(type);
  });

  it('prefers the chosen microphone, matched by name', async () => {
    await renderRecorder({ microphone: { id: 'alsa_input.usb', name: 'USB Audio' } });
    expect(media.getUserMedia).toHaveBeenCalledWith({ audio: { deviceId: { ideal: 'webview-usb' } } });
  });

  it('sends the whole recording, its last chunk too, as a 16 kHz WAV and hands over the transcript', async () => {
    const backend = installBackendStandIn({ state: { transcription: 'Tell me about yourself' } });
    const { recorder, onTranscriptionComplete, onCancel } = await renderRecorder();
    recorder!.deliver(300);
    recorder!.deliver(0);
    recorder!.deliver(200);
    recorder!.lastChunkBytes = 100;
    await act(async () => fireEvent.click(screen.getByTitle('Send to AI')));
    await waitFor(() => expect(onTranscriptionComplete).toHaveBeenCalledWith('Tell me about yourself'));
    expect(onCancel).not.toHaveBeenCalled();
    expect(decoded.map((b) => b.byteLength)).toEqual([600]);
    const wav = Uint8Array.from(atob(String(transcriptions(backend)[0]!.audioBase64)), (c) => c.charCodeAt(0));
    expect(new DataView(wav.buffer).getUint32(24, true)).toBe(16000);
    expect(opened.track.stop).toHaveBeenCalled();
  });

  it('shows "Sending..." while the recording is transcribed and sends it once', async () => {
    const backend = installBackendStandIn();
    backend.handle('stt_transcribe_via_backend', () => new Promise(() => {}));
    const { recorder } = await renderRecorder();
    recorder!.deliver(100);
    await act(async () => fireEvent.click(screen.getByTitle('Send to AI')));
    const sending = screen.getByTitle('Sending...');
    expect(sending).toBeDisabled();
    expect(screen.getByTitle('Stop recording')).toBeDisabled();
    await waitFor(() => expect(transcriptions(backend)).toHaveLength(1));
    await act(async () => fireEvent.click(sending));
    expect(transcriptions(backend)).toHaveLength(1);
  });

  it('sends by itself at 3:00', async () => {
    vi.useFakeTimers();
    const backend = installBackendStandIn({ state: { transcription: 'A long answer' } });
    const { recorder, onTranscriptionComplete } = await renderRecorder();
    recorder!.deliver(100);
    await act(async () => vi.advanceTimersByTime(179_999));
    expect(transcriptions(backend)).toHaveLength(0);
    // The clip is read and uploaded over a few turns of the (fake) clock.
    for (let turn = 0; turn < 50 && onTranscriptionComplete.mock.calls.length === 0; turn++) {
      await act(() => vi.advanceTimersByTimeAsync(1));
    }
    expect(onTranscriptionComplete).toHaveBeenCalledWith('A long answer');
    expect(transcriptions(backend)).toHaveLength(1);
  });

  it('stop discards the recording', async () => {
    const backend = installBackendStandIn();
    const { recorder, onCancel } = await renderRecorder();
    recorder!.deliver(100);
    fireEvent.click(screen.getByTitle('Stop recording'));
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(recorder!.state).toBe('inactive');
    expect(opened.track.stop).toHaveBeenCalled();
    await act(async () => {});
    expect(transcriptions(backend)).toHaveLength(0);
  });

  it.each([
    [
      'the microphone is refused',
      () => media.getUserMedia.mockRejectedValue(new DOMException('denied', 'NotAllowedError')),
      false,
    ],
    [
      'the recorder cannot start',
      () =>
        vi.spyOn(FakeRecorder.prototype, 'start').mockImplementation(() => {
          throw new DOMException('busy', 'InvalidStateError');
        }),
      true,
    ],
  ])('ends recording mode when %s, the microphone released', async (_, fail, wasOpen) => {
    fail();
    const { onCancel } = await renderRecorder();
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(vi.mocked(console.error).mock.calls.some((c) => c[0] === 'Failed to start recording:')).toBe(true);
    expect(opened.track.stop.mock.calls.length > 0).toBe(wasOpen);
  });

  it('ends recording mode when the transcription fails; the recording is lost', async () => {
    const backend = installBackendStandIn();
    backend.handle('stt_transcribe_via_backend', () => {
      throw 'Server error (500): boom';
    });
    const { recorder, onCancel, onTranscriptionComplete } = await renderRecorder();
    recorder!.deliver(100);
    await act(async () => fireEvent.click(screen.getByTitle('Send to AI')));
    await waitFor(() => expect(onCancel).toHaveBeenCalledTimes(1));
    expect(onTranscriptionComplete).not.toHaveBeenCalled();
    expect(vi.mocked(console.error).mock.calls.some((c) => c[0] === 'Transcription failed:')).toBe(true);
  });

  it('releases the microphone when it goes away', async () => {
    const { recorder, view, onCancel } = await renderRecorder();
    view.unmount();
    expect(recorder!.state).toBe('inactive');
    expect(opened.track.stop).toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
  });
});
