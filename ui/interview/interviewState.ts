/**
 * The state of interview mode in one overlay window, and the small store that
 * holds it. The controller and the answering step read the store at the
 * moment they act, so a transcript is answered with the settings and the
 * conversation of that moment, whatever React has rendered so far.
 */
import type { VadConfig } from '../bridge';
import type { Conversation } from '../stores/conversations';
import { readIncludeCandidateSpeech, readQuickActions, readSystemAudioContext, readVadConfig } from './interviewSettings';

export interface SystemAudioState {
  capturing: boolean;
  isProcessing: boolean;
  isAIProcessing: boolean;
  lastTranscription: string;
  lastAIResponse: string;
  error: string;
  setupRequired: boolean;
  isPopoverOpen: boolean;
  listenPanelExpanded: boolean;
  stealthOffConfirmOpen: boolean;
  conversation: Conversation;
  useSystemPrompt: boolean;
  contextContent: string;
  quickActions: string[];
  isManagingQuickActions: boolean;
  showQuickActions: boolean;
  vadConfig: VadConfig;
  isInterviewerSpeaking: boolean;
  isContinuousMode: boolean;
  isRecordingInContinuousMode: boolean;
  recordingProgress: number;
  includeMySpeech: boolean;
  lastCandidateSpeech: string;
  candidateSpeechNotice: string;
  micPermissionBlocked: boolean;
  micPermissionRequesting: boolean;
  attachedScreenshot: string | null;
  attachedScreenshotLabel: string;
}

export type StatePatch = Partial<SystemAudioState>;

/** A conversation with no id yet: interview mode has not started. */
export function blankConversation(id = ''): Conversation {
  return { id, title: '', messages: [], createdAt: 0, updatedAt: 0 };
}

/** The state at start-up: everything off, the stored settings read. */
export function initialSystemAudioState(): SystemAudioState {
  const context = readSystemAudioContext();
  return {
    capturing: false,
    isProcessing: false,
    isAIProcessing: false,
    lastTranscription: '',
    lastAIResponse: '',
    error: '',
    setupRequired: false,
    isPopoverOpen: false,
    listenPanelExpanded: true,
    stealthOffConfirmOpen: false,
    conversation: blankConversation(),
    useSystemPrompt: context.useSystemPrompt,
    contextContent: context.contextContent,
    quickActions: readQuickActions(),
    isManagingQuickActions: false,
    showQuickActions: true,
    vadConfig: readVadConfig(),
    isInterviewerSpeaking: false,
    isContinuousMode: false,
    isRecordingInContinuousMode: false,
    recordingProgress: 0,
    includeMySpeech: readIncludeCandidateSpeech(),
    lastCandidateSpeech: '',
    candidateSpeechNotice: '',
    micPermissionBlocked: false,
    micPermissionRequesting: false,
    attachedScreenshot: null,
    attachedScreenshotLabel: '',
  };
}

type Reaction = (previous: SystemAudioState, next: SystemAudioState) => StatePatch | void;
type Effect = (previous: SystemAudioState, next: SystemAudioState) => void;

/**
 * Holds the state; `set` merges a patch and tells the subscribers. On every
 * change the reactions run first and may add a patch of their own (applied
 * at once, without running the reactions again); then the new state is
 * current, the effects run with the old and new state, and the subscribers
 * hear of it.
 */
export class SystemAudioStore {
  private current: SystemAudioState;
  private readonly listeners = new Set<() => void>();
  private readonly reactions: Reaction[] = [];
  private readonly effects: Effect[] = [];

  constructor(initial: SystemAudioState) {
    this.current = initial;
  }

  get state(): SystemAudioState {
    return this.current;
  }

  readonly getSnapshot = (): SystemAudioState => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  addReaction(reaction: Reaction): void {
    this.reactions.push(reaction);
  }

  addEffect(effect: Effect): void {
    this.effects.push(effect);
  }

  set(patch: StatePatch | ((state: SystemAudioState) => StatePatch)): void {
    const previous = this.current;
    const change = typeof patch === 'function' ? patch(previous) : patch;
    let next: SystemAudioState | null = null;
    for (const key of Object.keys(change) as (keyof SystemAudioState)[]) {
      if (!Object.is(previous[key], change[key])) {
        next = { ...previous, ...change };
        break;
      }
    }
    if (next === null) return;
    for (const reaction of this.reactions) {
      const extra = reaction(previous, next);
      if (extra) next = { ...next, ...extra };
    }
    this.current = next;
    for (const effect of this.effects) effect(previous, next);
    for (const listener of [...this.listeners]) listener();
  }
}
