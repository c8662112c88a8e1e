/** The saved resume that pre-fills later prep work. */
export { clearSavedResume, getSavedResume, saveResume } from '../settings/resume';
