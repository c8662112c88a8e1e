import { vi } from 'vitest';
import { initialSystemAudioState, type SystemAudioState } from '../../interview/interviewState';
import type { SystemAudio } from '../../interview/useSystemAudio';

/** Interview mode's state object with every operation a spy. */
export function fakeSystemAudio(overrides: Partial<SystemAudio> = {}): SystemAudio {
  const state: SystemAudioState = initialSystemAudioState();
  return {
    ...state,
    requestStartCapture: vi.fn(async () => undefined),
    startCapture: vi.fn(async () => undefined),
    dismissStealthOffConfirm: vi.fn(),
    continueInterviewWithoutStealth: vi.fn(async () => undefined),
    startInterviewWithStealth: vi.fn(async () => undefined),
    stopCapture: vi.fn(async () => undefined),
    handleSetup: vi.fn(async () => undefined),
    startContinuousRecording: vi.fn(async () => undefined),
    manualStopAndSend: vi.fn(async () => undefined),
    ignoreContinuousRecording: vi.fn(async () => undefined),
    switchRecordingMode: vi.fn(async () => undefined),
    updateVadConfiguration: vi.fn(async () => undefined),
    setUseSystemPrompt: vi.fn(),
    setContextContent: vi.fn(),
    addQuickAction: vi.fn(),
    removeQuickAction: vi.fn(),
    setIsManagingQuickActions: vi.fn(),
    setShowQuickActions: vi.fn(),
    setIsPopoverOpen: vi.fn(),
    collapseListenPanel: vi.fn(),
    expandListenPanel: vi.fn(),
    setError: vi.fn(),
    setIncludeMySpeech: vi.fn(),
    handleOpenMicSettings: vi.fn(async () => undefined),
    processWithAI: vi.fn(async () => undefined),
    handleQuickActionClick: vi.fn(async () => undefined),
    startNewConversation: vi.fn(),
    setConversation: vi.fn(),
    setAttachedScreenshot: vi.fn(),
    setAttachedScreenshotLabel: vi.fn(),
    candidateSpeechRecordingSeconds: 0,
    isCandidateMicListening: false,
    scrollAreaRef: { current: null },
    resizeWindow: vi.fn(),
    ...overrides,
  };
}
