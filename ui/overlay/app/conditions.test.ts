import { describe, expect, it } from 'vitest';
import { overlayExpansion, overlayPieces, type InterviewView, type QuestionView } from './conditions';

const IDLE: InterviewView = {
  capturing: false,
  listenPanelExpanded: true,
  isPopoverOpen: false,
  stealthOffConfirmOpen: false,
  setupRequired: false,
  error: '',
};
const NO_QUESTION: QuestionView = {
  completionPanelVisible: false,
  messageHistoryOpen: false,
  isFilesPopoverOpen: false,
  isPopoverOpen: false,
  completionPanelExpanded: true,
  attachedFileCount: 0,
};
const all = () => true;

describe('overlayExpansion', () => {
  it.each<[string, Partial<InterviewView>, Partial<QuestionView>, [boolean, boolean, boolean]]>([
    ['nothing open', {}, {}, [false, false, false]],
    ['answer panel', {}, { completionPanelVisible: true }, [true, true, true]],
    ['conversation panel', {}, { messageHistoryOpen: true }, [true, true, true]],
    ['files flag', {}, { isFilesPopoverOpen: true }, [true, true, true]],
    ['capturing with the listen panel open', { capturing: true }, {}, [false, true, true]],
    ['capturing with the listen panel folded', { capturing: true, listenPanelExpanded: false }, {}, [false, false, false]],
    ['interview panel open before a capture', { isPopoverOpen: true }, {}, [false, true, true]],
    [
      'interview panel flag while capturing, folded',
      { capturing: true, listenPanelExpanded: false, isPopoverOpen: true },
      {},
      [false, false, false],
    ],
    ['stealth-off confirmation alone marks the frame only', { stealthOffConfirmOpen: true }, {}, [false, false, true]],
  ])('%s', (_, interview, question, [completionOpen, wantsExpanded, barExpanded]) => {
    expect(overlayExpansion({ ...IDLE, ...interview }, { ...NO_QUESTION, ...question })).toEqual({
      completionOpen,
      wantsExpanded,
      barExpanded,
    });
  });
});

describe('overlayPieces', () => {
  it('with every control off and no interview, only the empty bar is left', () => {
    const pieces = overlayPieces(IDLE, NO_QUESTION, () => false, true);
    expect(Object.entries(pieces).filter(([, shown]) => shown !== false && shown !== null)).toEqual([]);
  });

  it('a control is hidden only by its own flag', () => {
    const enabled = (id: string) => id !== 'completionInput';
    const pieces = overlayPieces(IDLE, NO_QUESTION, enabled, true);
    expect(pieces.questionField).toBe(false);
    expect(pieces.interviewButton && pieces.completionActions && pieces.dragButton).toBe(true);
  });

  it.each<[string, Partial<InterviewView>, Partial<QuestionView>, boolean, Partial<ReturnType<typeof overlayPieces>>]>([
    ['idle, stealth on', {}, {}, true, { questionField: true, listenStatus: false, topNotice: null, listenPanel: false }],
    [
      'capturing: no question field, status and panel shown',
      { capturing: true },
      {},
      true,
      { questionField: false, listenStatus: true, listenPanel: true },
    ],
    [
      'capturing with the panel folded',
      { capturing: true, listenPanelExpanded: false },
      {},
      true,
      { listenStatus: true, listenPanel: false },
    ],
    [
      'an interview error shows status and panel',
      { error: 'Failed to process speech' },
      {},
      true,
      { listenStatus: true, listenPanel: true, questionField: true },
    ],
    ['setup required shows the panel', { setupRequired: true }, {}, true, { listenPanel: true, listenStatus: false }],
    [
      'files flag without a file keeps the files panel closed',
      {},
      { isFilesPopoverOpen: true },
      true,
      { filesPanel: false },
    ],
    ['files flag with a file', {}, { isFilesPopoverOpen: true, attachedFileCount: 1 }, true, { filesPanel: true }],
    [
      'folded answer shows Expand',
      {},
      { isPopoverOpen: true, completionPanelExpanded: false },
      true,
      { expandAnswer: true, answerPanel: false },
    ],
    [
      'folded answer while capturing shows no Expand',
      { capturing: true },
      { isPopoverOpen: true, completionPanelExpanded: false },
      true,
      { expandAnswer: false },
    ],
    ['stealth off and idle: the banner', {}, {}, false, { topNotice: 'stealth-banner' }],
    ['stealth off while capturing: nothing', { capturing: true }, {}, false, { topNotice: null }],
    ['the confirmation comes first', { stealthOffConfirmOpen: true }, {}, false, { topNotice: 'stealth-confirm' }],
  ])('%s', (_, interview, question, stealth, expected) => {
    const pieces = overlayPieces({ ...IDLE, ...interview }, { ...NO_QUESTION, ...question }, all, stealth);
    expect(pieces).toMatchObject(expected);
  });

  it('without the interview control the listen panel stays closed even on an error', () => {
    const pieces = overlayPieces({ ...IDLE, error: 'x' }, NO_QUESTION, (id) => id !== 'systemAudio', true);
    expect([pieces.interviewButton, pieces.listenPanel, pieces.listenStatus]).toEqual([false, false, true]);
  });
});
