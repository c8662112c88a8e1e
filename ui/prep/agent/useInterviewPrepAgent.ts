/**
 * The prep agent: walks the user from choosing how to prepare, through the
 * materials and the service's research, to reviewing, rewriting and saving
 * the prep document as the active interview profile. Its record is restored
 * when the hook starts and stored as it changes.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { toErrorMessage } from '../errors';
import type { InterviewType } from '../interviewTypes';
import { buildPrepMarkdownPreview } from '../markdown';
import { completeHrPrepImport, researchHrPrep } from '../research';
import { runPrepRefine } from './requests';
import {
  buildOwnPrepMarkdown,
  defaultAgentState,
  getPrepAgentState,
  optionalText,
  persistPrepAgentState,
  previewMarkdownOf,
  stepIndex,
  STEP_ORDER,
  type PrepAgentState,
  type PrepAgentStep,
  type PrepChatMessage,
} from './state';

/** While the user types materials, the record is written after this pause. */
export const MATERIALS_SAVE_DELAY_MS = 300;

export interface InterviewPrepAgent {
  step: PrepAgentStep;
  messages: PrepChatMessage[];
  input: string;
  interviewType: InterviewType | null;
  jobDescription: string;
  resume: string;
  extraNotes: string;
  loading: boolean;
  error: string | null;
  previewMarkdown: string;
  canGoBack: boolean;
  canGoForward: boolean;
  setStep: (step: PrepAgentStep) => void;
  setInput: (text: string) => void;
  setJobDescription: (text: string) => void;
  setResume: (text: string) => void;
  setExtraNotes: (text: string) => void;
  confirmType: (type: InterviewType) => void;
  goToMaterials: (type?: InterviewType) => void;
  runResearch: () => Promise<void>;
  skipResearch: () => void;
  sendRefine: () => Promise<void>;
  saveProfile: () => Promise<void>;
  goBack: () => void;
  goForward: () => void;
}

const assistant = (content: string): PrepChatMessage => ({ role: 'assistant', content });

function researchInputs(state: PrepAgentState) {
  return {
    jobDescription: state.jobDescription.trim(),
    resume: optionalText(state.resume),
    extraNotes: optionalText(state.extraNotes),
  };
}

export function useInterviewPrepAgent(): InterviewPrepAgent {
  const [initial] = useState(() => getPrepAgentState() ?? defaultAgentState());
  const [state, setState] = useState<PrepAgentState>(initial);
  const [furthest, setFurthest] = useState<PrepAgentStep>(initial.step);
  const [input, setInput] = useState('');
  const [loading, setLoadingState] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // What the latest render saw, for operations already under way and for the
  // last save when the hook is released.
  const latest = useRef({ state, input });
  const busy = useRef(false);
  useEffect(() => {
    latest.current = { state, input };
  });

  const setLoading = useCallback((value: boolean) => {
    busy.current = value;
    setLoadingState(value);
  }, []);

  const patch = useCallback((change: Partial<PrepAgentState>) => setState((s) => ({ ...s, ...change })), []);
  const say = useCallback(
    (...messages: PrepChatMessage[]) => setState((s) => ({ ...s, messages: [...s.messages, ...messages] })),
    [],
  );
  /** The step becomes the target, and the furthest step reached follows it forward. */
  const moveTo = useCallback((target: PrepAgentStep) => {
    setState((s) => ({ ...s, step: target }));
    setFurthest((f) => (stepIndex(target) > stepIndex(f) ? target : f));
  }, []);

  // Storage: at once, except while the materials are typed.
  useEffect(() => {
    if (state.step !== 'materials') {
      persistPrepAgentState(state);
      return;
    }
    const timer = setTimeout(() => persistPrepAgentState(state), MATERIALS_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [state]);
  useEffect(() => () => persistPrepAgentState(latest.current.state), []);

  const setStep = useCallback((step: PrepAgentStep) => patch({ step }), [patch]);
  const setJobDescription = useCallback((jobDescription: string) => patch({ jobDescription }), [patch]);
  const setResume = useCallback((resume: string) => patch({ resume }), [patch]);
  const setExtraNotes = useCallback((extraNotes: string) => patch({ extraNotes }), [patch]);

  const confirmType = useCallback(
    (type: InterviewType) => {
      setError(null);
      patch({ interviewType: type });
      say(assistant('Paste the job description when you are ready.'));
      moveTo('materials');
    },
    [patch, say, moveTo],
  );

  const goToMaterials = useCallback(
    (type: InterviewType = 'hr') => {
      setError(null);
      setState((s) => ({ ...s, interviewType: s.interviewType ?? type }));
      moveTo('materials');
    },
    [moveTo],
  );

  const runResearch = useCallback(async () => {
    const current = latest.current.state;
    const inputs = researchInputs(current);
    if (inputs.jobDescription.length < 20) {
      setError('Job description must be at least 20 characters.');
      return;
    }
    setError(null);
    moveTo('research');
    setLoading(true);
    say(assistant('Researching company and drafting prep...'));
    try {
      const research = await researchHrPrep({ ...inputs, interviewType: current.interviewType ?? 'hr' });
      patch({ research, prepMarkdown: buildPrepMarkdownPreview({ ...inputs, research }) });
      say(assistant(`Prep ready for ${research.company || 'your interview'}.`));
      moveTo('review');
    } catch (e) {
      setError(toErrorMessage(e, 'Research failed'));
      setStep('materials');
    } finally {
      setLoading(false);
    }
  }, [moveTo, patch, say, setLoading, setStep]);

  const skipResearch = useCallback(() => {
    setError(null);
    patch({ prepMarkdown: buildOwnPrepMarkdown(latest.current.state) });
    say(assistant('Your materials are ready to review.'));
    moveTo('review');
  }, [moveTo, patch, say]);

  const sendRefine = useCallback(async () => {
    const { state: current, input: typed } = latest.current;
    const preview = previewMarkdownOf(current);
    if (typed.trim() === '' || busy.current || preview.trim() === '') return;
    setError(null);
    setLoading(true);
    say({ role: 'user', content: typed.trim() });
    setInput('');
    try {
      const refined = await runPrepRefine({ prepMarkdown: preview, instruction: typed });
      patch({ prepMarkdown: refined.prep_markdown });
      say(assistant(refined.assistant_message));
    } catch (e) {
      setError(toErrorMessage(e, 'Refine failed'));
    } finally {
      setLoading(false);
    }
  }, [patch, say, setLoading]);

  const saveProfile = useCallback(async () => {
    const current = latest.current.state;
    const preview = previewMarkdownOf(current);
    if (preview.trim() === '') return;
    setLoading(true);
    setError(null);
    try {
      const profile = await completeHrPrepImport({
        ...researchInputs(current),
        research: { ...current.research, prep_markdown: preview },
      });
      say(
        assistant(
          profile.wiki_document_id != null
            ? 'Saved as active Interview Prep profile.'
            : 'Saved as active Interview Prep profile (full text — embeddings were skipped).',
        ),
      );
      moveTo('done');
    } catch (e) {
      setError(toErrorMessage(e, 'Save failed'));
    } finally {
      setLoading(false);
    }
  }, [moveTo, say, setLoading]);

  const goBack = useCallback(() => {
    setError(null);
    setState((s) => {
      const previous = STEP_ORDER[stepIndex(s.step) - 1];
      return previous === undefined ? s : { ...s, step: previous };
    });
  }, []);

  const goForward = useCallback(() => {
    setError(null);
    setState((s) => {
      const next = STEP_ORDER[stepIndex(s.step) + 1];
      return next !== undefined && stepIndex(next) <= stepIndex(furthest) ? { ...s, step: next } : s;
    });
  }, [furthest]);

  return {
    step: state.step,
    messages: state.messages,
    input,
    interviewType: state.interviewType,
    jobDescription: state.jobDescription,
    resume: state.resume,
    extraNotes: state.extraNotes,
    loading,
    error,
    previewMarkdown: previewMarkdownOf(state),
    canGoBack: state.step !== 'intent',
    canGoForward: stepIndex(state.step) < stepIndex(furthest),
    setStep,
    setInput,
    setJobDescription,
    setResume,
    setExtraNotes,
    confirmType,
    goToMaterials,
    runResearch,
    skipResearch,
    sendRefine,
    saveProfile,
    goBack,
    goForward,
  };
}
