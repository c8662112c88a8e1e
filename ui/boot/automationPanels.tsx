/**
 * Sample views of the overlay's typed-question panels and the conversation
 * view's input pieces, and a probe of the voice detector, for end-to-end
 * checks in the real webview (loaded only with the automation entry points).
 */
import { useMicVAD } from '@ricky0123/vad-react';
import { useEffect, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { AudioRecorder, AudioVisualizer, ChatAudio, ChatFiles, ChatScreenshot } from '../chat';
import {
  Audio,
  CompletionActions,
  CompletionOverlayHeaderStatus,
  CompletionResponsePanel,
  FilesPanel,
  MessageHistoryPanel,
  type AttachedFile,
} from '../overlay/completion';
import { voiceDetectorOptions } from '../overlay/completion/AutoSpeechVAD';
import type { ChatMessage } from '../stores/conversations';

export type PanelView = 'answer' | 'files' | 'recorder';

const noop = () => undefined;
const HOUR = 3_600_000;
const BASE = Date.UTC(2026, 0, 5, 9, 30);
// A 2 × 2 PNG in the spectrum's blue.
const PIXEL = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGNgjvgORAwQCgAhNgVJ668eCAAAAABJRU5ErkJggg==';

const HISTORY: ChatMessage[] = [
  { id: 'm1', role: 'user', content: 'How would you design a rate limiter?', timestamp: BASE },
  { id: 'm2', role: 'assistant', content: 'Start with a **token bucket** per client.', timestamp: BASE },
  { id: 'm3', role: 'user', content: 'And across several servers?', timestamp: BASE + HOUR },
  { id: 'm4', role: 'assistant', content: 'Keep the buckets in a shared store.', timestamp: BASE + HOUR },
];

const ANSWER = [
  'Keep the buckets in a shared store such as Redis.',
  '',
  '- Refill lazily on each request',
  '- Use a Lua script so check and take are atomic',
  '',
  'Raw HTML stays text: <img src=x onerror="window.__panelRan = true">',
].join('\n');

const FILES: AttachedFile[] = [
  { id: 'f1', name: 'diagram.png', type: 'image/png', base64: PIXEL, size: 1_572_864 },
  { id: 'f2', name: 'notes.md', type: 'text/markdown', base64: 'IyBOb3Rlcw==', size: 5_200 },
  { id: 'f3', name: 'screenshot_1767605400000.png', type: 'image/png', base64: PIXEL, size: 804_000 },
];

const SCREENSHOTS = { enabled: true, mode: 'manual', autoPrompt: '' };

function Bar({ children }: { children: ReactNode }) {
  return (
    <div className="hv-overlay-shell" data-overlay-icon-size="md">
      <div className="hv-overlay" data-expanded="true">
        <div className="hv-overlay__inner">{children}</div>
      </div>
    </div>
  );
}

function Header() {
  return (
    <div className="hv-overlay__header-row">
      <span className="hv-overlay__wordmark">Halvore</span>
      <CompletionOverlayHeaderStatus onExpand={noop} />
      <div className="hv-overlay__header-center">
        <div className="hv-overlay__input-wrap">
          <input className="hv-input hv-overlay__toolbar-input" placeholder="Ask me anything..." />
          <span className="hv-overlay__input-mic-slot">
            <Audio
              micOpen={false}
              setMicOpen={noop}
              enableVAD={false}
              setEnableVAD={noop}
              submit={noop}
              setState={noop}
              halvoreApiEnabled
              selectedSttProvider={null}
              microphone={{ id: 'default', name: '' }}
            />
          </span>
        </div>
      </div>
    </div>
  );
}

function Actions() {
  return (
    <div className="hv-overlay__toolbar-row">
      <CompletionActions
        supportsImages
        isControlEnabled={() => true}
        completion={{
          screenshotConfiguration: SCREENSHOTS,
          attachedFiles: FILES,
          isLoading: false,
          captureScreenshot: async () => undefined,
          isScreenshotLoading: false,
          handleFileSelect: noop,
          isFilesPopoverOpen: true,
          setIsFilesPopoverOpen: noop,
        }}
      />
    </div>
  );
}

function View({ name }: { name: PanelView }) {
  const scrollAreaRef = { current: null };
  const inputRef = { current: null };
  if (name === 'answer') {
    return (
      <Bar>
        <Header />
        <Actions />
        <CompletionResponsePanel
          isLoading={false}
          reset={noop}
          keepEngaged
          setKeepEngaged={noop}
          cancel={noop}
          startNewConversation={noop}
          error={null}
          response={ANSWER}
          conversationHistory={HISTORY}
          scrollAreaRef={scrollAreaRef}
          inputRef={inputRef}
          screenPermissionBlocked={false}
          onCollapse={noop}
          expandedHeight={420}
        />
      </Bar>
    );
  }
  if (name === 'files') {
    return (
      <Bar>
        <Header />
        <Actions />
        <FilesPanel
          attachedFiles={FILES}
          removeFile={noop}
          onRemoveAllFiles={noop}
          isLoading={false}
          setIsFilesPopoverOpen={noop}
          handleFileSelect={noop}
          expandedHeight={250}
        />
        <MessageHistoryPanel
          conversationHistory={HISTORY}
          onStartNewConversation={noop}
          setMessageHistoryOpen={noop}
          expandedHeight={250}
        />
      </Bar>
    );
  }
  return (
    <div className="automation-recorder">
      <div className="automation-recorder__row">
        <ChatFiles
          attachedFiles={FILES.slice(0, 2)}
          handleFileSelect={noop}
          removeFile={noop}
          onRemoveAllFiles={noop}
          isLoading={false}
          isFilesPopoverOpen={false}
          setIsFilesPopoverOpen={noop}
          supportsImages
        />
        <ChatAudio
          micOpen={false}
          setMicOpen={noop}
          isRecording
          setIsRecording={noop}
          halvoreApiEnabled
          selectedSttProvider={null}
        />
        <ChatScreenshot
          screenshotConfiguration={SCREENSHOTS}
          attachedFiles={FILES.slice(0, 2)}
          isLoading={false}
          captureScreenshot={noop}
          isScreenshotLoading={false}
          supportsImages
        />
      </div>
      <AudioRecorder
        onTranscriptionComplete={noop}
        onCancel={noop}
        selectedSttProvider={null}
        microphone={{ id: 'default', name: '' }}
      />
      <div className="automation-recorder__strip" data-visualizer="bars">
        <AudioVisualizer isRecording isSpeaking activity={0.9} />
      </div>
      <div className="automation-recorder__strip" data-visualizer="spectrum">
        <AudioVisualizer isRecording isSpeaking activity={0.9} variant="spectrum" />
      </div>
      <div className="automation-recorder__strip" data-visualizer="idle">
        <AudioVisualizer isRecording variant="spectrum" />
      </div>
    </div>
  );
}

let panelsRoot: Root | null = null;

/** Shows one sample view on top of the page. */
export function renderPanels(name: PanelView): string {
  panelsRoot?.unmount();
  document.getElementById('automation-panels')?.remove();
  const host = document.createElement('div');
  host.id = 'automation-panels';
  host.style.cssText =
    'position:fixed;top:8px;left:8px;width:600px;z-index:9999;max-height:calc(100vh - 16px);overflow:auto';
  document.body.appendChild(host);
  const style = document.createElement('style');
  style.textContent =
    '.automation-recorder{display:flex;flex-direction:column;gap:8px;padding:12px;border-radius:16px;background:var(--background)}' +
    '.automation-recorder__row{display:flex;gap:8px}.automation-recorder__strip{height:40px}';
  host.appendChild(style);
  const mount = document.createElement('div');
  host.appendChild(mount);
  panelsRoot = createRoot(mount);
  panelsRoot.render(<View name={name} />);
  return host.id;
}

export interface VoiceDetectorProbe {
  loading: boolean;
  errored: string | false;
}

let probeRoot: Root | null = null;

function Probe({ report }: { report: (state: VoiceDetectorProbe) => void }) {
  const { loading, errored } = useMicVAD(voiceDetectorOptions({ id: 'default', name: '' }));
  useEffect(() => report({ loading, errored }), [loading, errored, report]);
  return null;
}

/**
 * Loads the voice detector exactly as voice input does (its model and
 * runtime, without opening the microphone) and reports when it has loaded.
 */
export function probeVoiceDetector(): Promise<VoiceDetectorProbe> {
  probeRoot?.unmount();
  const host = document.createElement('div');
  document.body.appendChild(host);
  probeRoot = createRoot(host);
  return new Promise((resolve) => {
    const report = (state: VoiceDetectorProbe) => {
      if (!state.loading) resolve(state);
    };
    probeRoot!.render(<Probe report={report} />);
  });
}
