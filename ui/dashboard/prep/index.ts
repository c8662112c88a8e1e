export { default as InterviewPrepPage, type InterviewPrepPageProps } from './InterviewPrepPage';
export { InterviewPrepChat } from './InterviewPrepChat';
export { mergeUploadedText } from './mergeUploadedText';
export { PrepResearchProgress } from './PrepResearchProgress';
export { RESEARCH_STEPS, STEPS, type MaterialsMode } from './steps';
export { TypingDots } from './TypingDots';
