/**
 * What the overlay bar shows and whether it is expanded, worked out from the
 * interview state, the typed-question state and the overlay's controls. Pure,
 * computed on every render.
 */
import type { OverlayControlId } from '../../settings/overlayCustomization';

/** The interview state the bar reads. */
export interface InterviewView {
  capturing: boolean;
  listenPanelExpanded: boolean;
  isPopoverOpen: boolean;
  stealthOffConfirmOpen: boolean;
  setupRequired: boolean;
  error: string;
}

/** The typed-question state the bar reads. */
export interface QuestionView {
  completionPanelVisible: boolean;
  messageHistoryOpen: boolean;
  isFilesPopoverOpen: boolean;
  isPopoverOpen: boolean;
  completionPanelExpanded: boolean;
  attachedFileCount: number;
}

export interface OverlayExpansion {
  /** A typed-question panel is open. */
  completionOpen: boolean;
  /** The window should have its expanded size. */
  wantsExpanded: boolean;
  /** The bar's frame is marked expanded. */
  barExpanded: boolean;
}

export function overlayExpansion(interview: InterviewView, question: QuestionView): OverlayExpansion {
  const completionOpen = question.completionPanelVisible || question.messageHistoryOpen || question.isFilesPopoverOpen;
  const wantsExpanded =
    (interview.capturing && interview.listenPanelExpanded) ||
    (!interview.capturing && interview.isPopoverOpen) ||
    completionOpen;
  return { completionOpen, wantsExpanded, barExpanded: interview.stealthOffConfirmOpen || wantsExpanded };
}

export type TopNotice = 'stealth-confirm' | 'stealth-banner' | null;

/** Which pieces of the bar are present. */
export interface OverlayPieces {
  questionField: boolean;
  updateButton: boolean;
  dragButton: boolean;
  listenStatus: boolean;
  expandAnswer: boolean;
  topNotice: TopNotice;
  interviewButton: boolean;
  completionActions: boolean;
  historyPanel: boolean;
  answerPanel: boolean;
  filesPanel: boolean;
  listenPanel: boolean;
}

export function overlayPieces(
  interview: InterviewView,
  question: QuestionView,
  isControlEnabled: (id: OverlayControlId) => boolean,
  stealthModeEnabled: boolean,
): OverlayPieces {
  const { capturing } = interview;
  const interviewOn = isControlEnabled('systemAudio');
  return {
    questionField: !capturing && isControlEnabled('completionInput'),
    updateButton: isControlEnabled('updater'),
    dragButton: isControlEnabled('dragHandle'),
    listenStatus: capturing || interview.error !== '',
    expandAnswer: !capturing && question.isPopoverOpen && !question.completionPanelExpanded,
    topNotice: interview.stealthOffConfirmOpen
      ? 'stealth-confirm'
      : !stealthModeEnabled && !capturing
        ? 'stealth-banner'
        : null,
    interviewButton: interviewOn,
    completionActions:
      isControlEnabled('completionScreenshot') || isControlEnabled('completionFiles') || isControlEnabled('dashboard'),
    historyPanel: question.messageHistoryOpen,
    answerPanel: question.completionPanelVisible,
    filesPanel: question.isFilesPopoverOpen && question.attachedFileCount > 0,
    listenPanel:
      interviewOn && (interview.setupRequired || interview.error !== '' || (capturing && interview.listenPanelExpanded)),
  };
}
