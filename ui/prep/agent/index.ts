export { fetchJobDescriptionFromUrl, runPrepRefine, type PrepRefineInput } from './requests';
export {
  buildOwnPrepMarkdown,
  clearPrepAgentState,
  defaultAgentState,
  getPrepAgentState,
  PREP_AGENT_STEPS,
  previewMarkdownOf,
  savePrepAgentState,
  STEP_ORDER,
  WELCOME,
  type PrepAgentState,
  type PrepAgentStep,
  type PrepChatMessage,
} from './state';
export { MATERIALS_SAVE_DELAY_MS, useInterviewPrepAgent, type InterviewPrepAgent } from './useInterviewPrepAgent';
