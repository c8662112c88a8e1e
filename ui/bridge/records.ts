/**
 * The records that cross the bridge: what commands read as arguments (under
 * the record names the back end reads them as) and what they answer.
 * Field names are the back end's own, snake_case included.
 */

export interface ShortcutBinding {
  action: string;
  key: string;
  enabled: boolean;
}

/** The table of global shortcuts; the back end reads `bindings` only. */
export interface ShortcutsConfig {
  bindings: Record<string, ShortcutBinding>;
}

export interface VadConfig {
  enabled: boolean;
  hop_size: number;
  sensitivity_rms: number;
  peak_threshold: number;
  silence_chunks: number;
  min_speech_chunks: number;
  pre_speech_chunks: number;
  noise_gate_threshold: number;
  max_recording_duration_secs: number;
}

export interface PrepChatMessage {
  role: string;
  content: string;
}

export interface PrepChatRequest {
  messages: PrepChatMessage[];
}

export interface PrepRefineRequest {
  prep_markdown: string;
  instruction: string;
}

export interface PrepFetchJdRequest {
  url: string;
}

export interface PrepResearchRequest {
  job_description: string;
  resume?: string;
  extra_notes?: string;
  interview_type?: string;
  company_hint?: string;
  use_web_search?: boolean;
  user_intent?: string;
}

export interface PrepChatResponse {
  assistant_message: string;
  suggested_interview_type?: string | null;
  confirmed_interview_type?: string | null;
  ready_for_materials: boolean;
  company_hint: string;
  model: string;
}

export interface PrepRefineResponse {
  assistant_message: string;
  prep_markdown: string;
  model: string;
}

export interface PrepFetchJdResponse {
  job_description: string;
  source_url: string;
}

export interface PrepInterviewQuestion {
  question: string;
  suggested_answer: string;
  technique: string;
}

export interface PrepResearchResponse {
  company: string;
  role: string;
  company_overview: string;
  culture_signals: string[];
  behavioral_questions: string[];
  interview_questions: PrepInterviewQuestion[];
  prep_markdown: string;
  model: string;
  web_search_used: boolean;
}

/**
 * The similarity search's request: the query, the candidates (a candidate's index is its position) and how many
 * results. Build it with `query_embedding` first: the back end then scores each candidate as it reads it.
 */
export interface SearchSimilarRequest {
  query_embedding: number[];
  candidates: number[][];
  /** 0 counts as 1. */
  top_k: number;
}

/** Positions in `candidates`, best first, and their scores (null for a score that is not finite). */
export interface SearchSimilarResponse {
  indices: number[];
  scores: (number | null)[];
}

/** Texts to embed with the provider, with the user's own key. */
export interface CreateEmbeddingsRequest {
  api_key: string;
  model: string;
  texts: string[];
}

/** The answer of a transcription by the service. */
export interface AudioResponse {
  success: boolean;
  transcription: string;
  error: string | null;
}

export interface AudioDevice {
  id: string;
  name: string;
  is_default: boolean;
}

export interface NativeSttLocale {
  id: string;
  label: string;
}

/**
 * A screenshot's text: plain base64 of a PNG, or a "data:image/jpeg;base64,"
 * URL when only a JPEG fits the size limit.
 */
export type ImageText = string;

/** The best-placed application window's picture and names. */
export interface ActiveWindowCapture {
  image_base64: ImageText;
  app_name: string;
  title: string;
  fallback: boolean;
}

/** A rectangle in pixels of one monitor's image, origin at its top-left corner. */
export interface SelectionCoords {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What the capture facility sees, for diagnostics. */
export interface ScreenCaptureDebugInfo {
  executable_path: string;
  cgpreflight: boolean;
  tcc_screen_capture: boolean | null;
  tcc_audio_capture: boolean | null;
  monitor_capture_ok: boolean;
  window_count: number;
  capturable_window_count: number;
  frontmost_app: string | null;
  top_windows: string[];
}

export interface SupportLogInfo {
  logDirectory: string;
  logFiles: string[];
}

/** Analytics settings; an empty `apiKey` means analytics is off. */
export interface AnalyticsConfig {
  apiKey: string;
  apiHost: string;
  options?: Record<string, unknown>;
}

/** The service's usage figures, as it sends them. */
export type Usage = Record<string, unknown>;

/** Event `download-finished`: a page's download was saved as `path`. */
export interface DownloadFinished {
  /** The blob or data: address the page offered. */
  url: string;
  /** The file name it was saved under (the offered one, or numbered). */
  name: string;
  path: string;
}

/** Event `download-failed`: nothing was saved; `error` says why. */
export interface DownloadFailed {
  url: string;
  name: string;
  error: string;
}

/** One markdown file of the wiki folder that was read. */
export interface WikiFileEntry {
  /** "/" separators; for files chosen by absolute path, the absolute path. */
  relative_path: string;
  /** The whole file, untrimmed. */
  content: string;
}

/** Event `wiki-folder-changed`: markdown files created or changed under the watched folder. */
export interface WikiFolderChangedPayload {
  /** Relative, "/" separators, sorted, without repeats, never empty. */
  paths: string[];
}

/** The texts to embed with the on-device model, in order. */
export interface LocalEmbeddingsRequest {
  texts: string[];
}

/** A point on the screen, in physical pixels. */
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** A size on the screen, in physical pixels. */
export interface PhysicalSize {
  width: number;
  height: number;
}

/** A monitor; position and size in physical pixels. */
export interface Monitor {
  /** The output's name when the display gives one. */
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  /** The part of the monitor that panels and docks leave free. */
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

/** Whether the desktop prefers light or dark widgets. */
export type WindowTheme = 'light' | 'dark';

/** One change of the settings file: only `selected_halvore_model` is accepted. */
export interface StorageItem {
  key: string;
  value: string;
}

/** The settings file's record; the selection is the JSON text of a `ProviderModel`. */
export interface SecureStorage {
  selected_halvore_model: string | null;
}

/** An AI model as the service lists it (the back end's `Model`). */
export interface ProviderModel {
  provider: string;
  name: string;
  id: string;
  model: string;
  description: string;
  modality: string;
  isAvailable: boolean;
}

export interface HalvorePrompt {
  title: string;
  prompt: string;
  modelId: string;
  modelName: string;
}

export interface HalvorePromptsResponse {
  prompts: HalvorePrompt[];
  total: number;
  last_updated: string | null;
}

export interface SystemPromptResponse {
  prompt_name: string;
  system_prompt: string;
}

/** A newer version found by the updater's check; `rid` names it for the download. */
export interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion: string;
  date: string;
  /** Release notes as markdown; may be empty. */
  body: string;
  rawJson: unknown;
}
