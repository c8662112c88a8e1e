/**
 * Every back-end command the front end may call, as data, and one typed
 * function per command built from that data.
 *
 * `COMMANDS` lists each command under its own name with its arguments in the
 * back end's declared order: key, kind and whether it may be left out, in the
 * shape of the back end's command-table dump, so the two can be compared
 * (contract.test.ts). The argument object type of each function is derived
 * from the same entry, and `bind` only accepts a name of the table: a typed
 * function cannot disagree with the table, nor call a command it does not list.
 * Results are not part of the dump; each entry declares its own.
 */
import { invoke, invokeJson } from './host';
import type {
  ActiveWindowCapture,
  AnalyticsConfig,
  AudioDevice,
  AudioResponse,
  ImageText,
  LocalEmbeddingsRequest,
  Monitor,
  HalvorePromptsResponse,
  CreateEmbeddingsRequest,
  NativeSttLocale,
  PhysicalPosition,
  PhysicalSize,
  PrepChatRequest,
  PrepChatResponse,
  PrepFetchJdRequest,
  PrepFetchJdResponse,
  PrepRefineRequest,
  PrepRefineResponse,
  PrepResearchRequest,
  PrepResearchResponse,
  ScreenCaptureDebugInfo,
  SearchSimilarRequest,
  SelectionCoords,
  SearchSimilarResponse,
  ProviderModel,
  SecureStorage,
  ShortcutsConfig,
  StorageItem,
  SupportLogInfo,
  SystemPromptResponse,
  UpdateMetadata,
  Usage,
  VadConfig,
  WikiFileEntry,
  WindowTheme,
} from './records';
import type { VectorJson } from './vectorJson';

// ---- The dump's shape ---------------------------------------------------------

export type ScalarKind = 'text' | 'bool' | 'u32' | 'i32' | 'u64' | 'i64' | 'f32' | 'f64' | 'any';
export type ArgKind = ScalarKind | `list<${string}>` | `map<${string}>` | `record:${string}`;

export interface ArgSpec {
  readonly key: string;
  readonly kind: ArgKind;
  readonly optional: boolean;
}

export interface CommandSpec {
  readonly name: string;
  readonly args: readonly ArgSpec[];
}

export interface CommandTableDump {
  readonly commands: readonly CommandSpec[];
}

/** The TypeScript type of each argument record, by the name the back end reads it as. */
export interface ArgRecords {
  ShortcutsConfig: ShortcutsConfig;
  VadConfig: VadConfig;
  PrepChatRequest: PrepChatRequest;
  PrepRefineRequest: PrepRefineRequest;
  PrepFetchJdRequest: PrepFetchJdRequest;
  PrepResearchRequest: PrepResearchRequest;
  LocalEmbeddingsRequest: LocalEmbeddingsRequest;
  SearchSimilarRequest: SearchSimilarRequest;
  StorageItem: StorageItem;
  CreateEmbeddingsRequest: CreateEmbeddingsRequest;
  SelectionCoords: SelectionCoords;
}

type KindType<K> = K extends 'text'
  ? string
  : K extends 'bool'
    ? boolean
    : K extends 'u32' | 'i32' | 'u64' | 'i64' | 'f32' | 'f64'
      ? number
      : K extends 'any'
        ? unknown
        : K extends `list<${infer E}>`
          ? KindType<E>[]
          : K extends `map<${infer E}>`
            ? Record<string, KindType<E>>
            : K extends `record:${infer N}`
              ? N extends keyof ArgRecords
                ? ArgRecords[N]
                : never
              : never;

type Simplify<T> = { [K in keyof T]: T[K] } & {};

/** The argument object a list of argument specs describes; optional ones may also be null. */
export type ArgsOf<A extends readonly ArgSpec[]> = Simplify<
  { [S in A[number] as S['optional'] extends true ? never : S['key']]: KindType<S['kind']> } & {
    [S in A[number] as S['optional'] extends true ? S['key'] : never]?: KindType<S['kind']> | null;
  }
>;

// ---- Building the table ---------------------------------------------------------

function arg<const K extends string, const T extends ArgKind>(key: K, kind: T) {
  return { key, kind, optional: false as const };
}

const text = <const K extends string>(key: K) => arg(key, 'text');
const bool = <const K extends string>(key: K) => arg(key, 'bool');
const u32 = <const K extends string>(key: K) => arg(key, 'u32');
const i32 = <const K extends string>(key: K) => arg(key, 'i32');
const u64 = <const K extends string>(key: K) => arg(key, 'u64');
const f64 = <const K extends string>(key: K) => arg(key, 'f64');
const any = <const K extends string>(key: K) => arg(key, 'any');
const textList = <const K extends string>(key: K) => arg(key, 'list<text>');
const recordList = <const K extends string, const N extends keyof ArgRecords>(key: K, name: N) =>
  arg(key, `list<record:${name}>` as const);
const record = <const K extends string, const N extends keyof ArgRecords>(key: K, name: N) =>
  arg(key, `record:${name}` as const);

/** The same argument, which may be absent or null. */
function optional<const K extends string, const T extends ArgKind>(spec: { key: K; kind: T }) {
  return { key: spec.key, kind: spec.kind, optional: true as const };
}

/** A command's arguments and, as a type only, its result. */
interface Entry<A extends readonly ArgSpec[], R> {
  readonly args: A;
  /** Never set: carries the result type. */
  readonly result?: R;
  returns<T>(): Entry<A, T>;
}

/** A command with these arguments that answers null unless `.returns<T>()` says otherwise. */
function cmd<const A extends readonly ArgSpec[]>(...args: A): Entry<A, null> {
  return {
    args,
    returns<T>() {
      return this as unknown as Entry<A, T>;
    },
  };
}

/**
 * The command table. Plugin commands are named "plugin:{plugin}|{command}".
 * The window plugin's commands act on the calling window.
 */
export const COMMANDS = {
  // The dispatcher's own commands.
  check_screen_capture_permission: cmd().returns<boolean>(),
  trigger_screen_capture_permission_prompt: cmd().returns<boolean>(),
  check_system_audio_access: cmd().returns<boolean>(),
  probe_system_audio_access: cmd().returns<boolean>(),
  list_native_stt_locales: cmd().returns<NativeSttLocale[]>(),
  get_app_version: cmd().returns<string>(),

  // Windows.
  open_dashboard: cmd(optional(text('path'))),
  toggle_dashboard: cmd(),
  move_window: cmd(text('direction'), i32('step')),
  set_window_height: cmd(u32('height'), optional(u32('width'))),
  ensure_keyboard_focus: cmd(optional(bool('active'))),

  // Stealth.
  get_stealth_mode: cmd().returns<boolean>(),
  is_stealth_env_override: cmd().returns<boolean>(),
  set_stealth_mode: cmd(bool('enabled')),
  apply_macos_stealth_hardening: cmd(),

  // Shortcuts and the main window's flags.
  update_shortcuts: cmd(record('config', 'ShortcutsConfig')),
  validate_shortcut_key: cmd(text('key')).returns<boolean>(),
  get_registered_shortcuts: cmd().returns<Record<string, string>>(),
  check_shortcuts_registered: cmd().returns<boolean>(),
  set_always_on_top: cmd(bool('enabled')),
  set_app_icon_visibility: cmd(bool('visible')),
  exit_app: cmd(),

  // Logs.
  get_support_log_info: cmd().returns<SupportLogInfo>(),

  // Audio devices and capture.
  get_audio_sample_rate: cmd().returns<number>(),
  get_input_devices: cmd().returns<AudioDevice[]>(),
  get_output_devices: cmd().returns<AudioDevice[]>(),
  start_native_stt_capture: cmd(optional(text('deviceId')), optional(text('localeBcp47'))),
  start_system_audio_capture: cmd(optional(record('vadConfig', 'VadConfig')), optional(text('deviceId'))),
  stop_system_audio_capture: cmd(),
  get_vad_config: cmd().returns<VadConfig>(),
  update_vad_config: cmd(record('config', 'VadConfig')),
  get_capture_status: cmd().returns<boolean>(),
  manual_stop_continuous: cmd(),

  // Screenshots and the settings launchers.
  capture_active_window_to_base64: cmd().returns<ActiveWindowCapture>(),
  capture_to_base64: cmd().returns<ImageText>(),
  probe_screen_capture_access: cmd().returns<boolean>(),
  get_screen_capture_debug_info: cmd().returns<ScreenCaptureDebugInfo>(),
  request_system_audio_access: cmd(),
  request_microphone_access: cmd(),
  request_screen_capture_settings: cmd(),
  start_screen_capture: cmd(),
  capture_selected_area: cmd(record('coords', 'SelectionCoords'), u64('monitorIndex')).returns<ImageText>(),
  close_overlay_window: cmd(),

  // Cloud speech-to-text stream.
  start_cloud_stt_stream: cmd(
    u32('sampleRate'),
    optional(text('language')),
    optional(text('prompt')),
    optional(text('sttMode')),
  ),
  stop_cloud_stt_stream: cmd(),

  // The managed service.
  chat_stream_via_backend: cmd(any('requestBody'), optional(text('requestId'))).returns<string>(),
  cancel_chat_stream: cmd(text('requestId')),
  stt_transcribe_via_backend: cmd(
    text('audioBase64'),
    optional(text('language')),
    optional(text('prompt')),
    optional(bool('partial')),
    optional(text('sttMode')),
  ).returns<AudioResponse>(),
  stt_warm_via_backend: cmd().returns<boolean>(),
  fetch_usage: cmd().returns<Usage>(),
  embeddings_via_backend: cmd(textList('texts'), optional(text('model'))).returns<number[][]>(),
  prep_research_via_backend: cmd(record('request', 'PrepResearchRequest')).returns<PrepResearchResponse>(),
  prep_chat_via_backend: cmd(record('request', 'PrepChatRequest')).returns<PrepChatResponse>(),
  prep_refine_via_backend: cmd(record('request', 'PrepRefineRequest')).returns<PrepRefineResponse>(),
  prep_fetch_jd_via_backend: cmd(record('request', 'PrepFetchJdRequest')).returns<PrepFetchJdResponse>(),

  // The wiki folder.
  pick_wiki_folder: cmd().returns<string | null>(),
  pick_wiki_markdown_files: cmd().returns<string[]>(),
  list_wiki_folder_paths: cmd(text('path')).returns<string[]>(),
  scan_wiki_folder: cmd(text('path')).returns<WikiFileEntry[]>(),
  read_wiki_files: cmd(text('path'), textList('relativePaths')).returns<WikiFileEntry[]>(),
  read_wiki_files_absolute: cmd(textList('paths')).returns<WikiFileEntry[]>(),
  start_wiki_folder_watch: cmd(text('path')),
  stop_wiki_folder_watch: cmd(),

  // The on-device embedding model.
  ensure_local_embedding_model: cmd(),
  create_local_embeddings: cmd(record('request', 'LocalEmbeddingsRequest')).returns<number[][]>(),

  // Similarity search over stored vectors.
  search_similar_embeddings: cmd(record('request', 'SearchSimilarRequest')).returns<SearchSimilarResponse>(),

  // The direct provider road and its settings file.
  secure_storage_get: cmd().returns<SecureStorage>(),
  secure_storage_save: cmd(recordList('items', 'StorageItem')),
  secure_storage_remove: cmd(textList('keys')),
  chat_stream_response: cmd(
    text('userMessage'),
    optional(text('systemPrompt')),
    optional(any('imageBase64')),
    optional(text('history')),
  ).returns<string>(),
  transcribe_audio: cmd(text('audioBase64')).returns<AudioResponse>(),
  fetch_models: cmd().returns<ProviderModel[]>(),
  fetch_prompts: cmd().returns<HalvorePromptsResponse>(),
  get_activity: cmd().returns<unknown>(),
  create_system_prompt: cmd(text('userPrompt')).returns<SystemPromptResponse>(),

  // Provider embeddings with the user's own key.
  create_openai_embeddings: cmd(record('request', 'CreateEmbeddingsRequest')).returns<number[][]>(),

  // Plugins of the shell.
  'plugin:event|emit': cmd(text('event'), optional(any('payload'))),
  'plugin:event|emit_to': cmd(any('target'), text('event'), optional(any('payload'))),
  'plugin:event|listen': cmd(),
  'plugin:event|unlisten': cmd(),
  'plugin:app|version': cmd().returns<string>(),
  'plugin:app|name': cmd().returns<string>(),
  'plugin:app|identifier': cmd().returns<string>(),
  'plugin:sql|load': cmd(text('db')).returns<string>(),
  'plugin:sql|execute': cmd(text('db'), text('query'), optional(any('values'))).returns<[number, number]>(),
  'plugin:sql|select': cmd(text('db'), text('query'), optional(any('values'))).returns<unknown[]>(),
  'plugin:sql|close': cmd(optional(text('db'))).returns<boolean>(),
  'plugin:keychain|get_item': cmd(optional(text('service')), text('key')).returns<string | null>(),
  'plugin:keychain|save_item': cmd(optional(text('service')), text('key'), text('value')),
  'plugin:keychain|remove_item': cmd(optional(text('service')), text('key')),
  'plugin:opener|open_url': cmd(text('url'), optional(text('with'))),
  'plugin:opener|reveal_item_in_dir': cmd(any('path')),
  'plugin:autostart|enable': cmd(),
  'plugin:autostart|disable': cmd(),
  'plugin:autostart|is_enabled': cmd().returns<boolean>(),
  'plugin:process|restart': cmd(),
  /** Null when the running version is the newest (or no update host is configured). */
  'plugin:updater|check': cmd().returns<UpdateMetadata | null>(),
  /** `onEvent` names the channel whose progress events the download sends. */
  'plugin:updater|download_and_install': cmd(u32('rid'), text('onEvent')),
  'plugin:analytics|get_config': cmd().returns<AnalyticsConfig>(),
  'plugin:analytics|get_distinct_id': cmd().returns<string>(),
  'plugin:window|available_monitors': cmd().returns<Monitor[]>(),
  'plugin:window|current_monitor': cmd().returns<Monitor | null>(),
  'plugin:window|primary_monitor': cmd().returns<Monitor | null>(),
  'plugin:window|monitor_from_point': cmd(f64('x'), f64('y')).returns<Monitor | null>(),
  'plugin:window|cursor_position': cmd().returns<PhysicalPosition>(),
  'plugin:window|outer_position': cmd().returns<PhysicalPosition>(),
  'plugin:window|outer_size': cmd().returns<PhysicalSize>(),
  'plugin:window|inner_position': cmd().returns<PhysicalPosition>(),
  'plugin:window|inner_size': cmd().returns<PhysicalSize>(),
  'plugin:window|scale_factor': cmd().returns<number>(),
  'plugin:window|is_always_on_top': cmd().returns<boolean>(),
  'plugin:window|is_closable': cmd().returns<boolean>(),
  'plugin:window|is_decorated': cmd().returns<boolean>(),
  'plugin:window|is_enabled': cmd().returns<boolean>(),
  'plugin:window|is_focused': cmd().returns<boolean>(),
  'plugin:window|is_fullscreen': cmd().returns<boolean>(),
  'plugin:window|is_maximizable': cmd().returns<boolean>(),
  'plugin:window|is_maximized': cmd().returns<boolean>(),
  'plugin:window|is_minimizable': cmd().returns<boolean>(),
  'plugin:window|is_minimized': cmd().returns<boolean>(),
  'plugin:window|is_resizable': cmd().returns<boolean>(),
  'plugin:window|is_visible': cmd().returns<boolean>(),
  'plugin:window|title': cmd().returns<string>(),
  'plugin:window|theme': cmd().returns<WindowTheme>(),
  'plugin:window|get_all_windows': cmd().returns<string[]>(),
  'plugin:window|start_dragging': cmd(),
  'plugin:window|internal_toggle_maximize': cmd(),
  /** Physical pixels; granted to the overlay (`main`) only. */
  'plugin:window|set_position': cmd(i32('x'), i32('y')),
};

export type CommandName = keyof typeof COMMANDS;
export type CommandArgs<N extends CommandName> = ArgsOf<(typeof COMMANDS)[N]['args']>;
export type CommandResult<N extends CommandName> = Exclude<(typeof COMMANDS)[N]['result'], undefined>;

/** The table in the dump's shape: commands sorted by name, arguments in declared order. */
export function commandTable(): CommandTableDump {
  const names = Object.keys(COMMANDS).sort() as CommandName[];
  return {
    commands: names.map((name) => ({
      name,
      args: COMMANDS[name].args.map(({ key, kind, optional }) => ({ key, kind, optional })),
    })),
  };
}

// ---- The typed functions ----------------------------------------------------------

/** No parameter without arguments, an optional one when every argument may be left out. */
type CallParams<A extends readonly ArgSpec[]> = A extends readonly []
  ? []
  : Record<string, never> extends ArgsOf<A>
    ? [args?: ArgsOf<A>]
    : [args: ArgsOf<A>];

export type CommandFunction<N extends CommandName> = (
  ...params: CallParams<(typeof COMMANDS)[N]['args']>
) => Promise<CommandResult<N>>;

const bindings = new Map<string, number>();

/** How many typed functions call each command; each command must have exactly one. */
export function boundCommands(): ReadonlyMap<string, number> {
  return bindings;
}

function bind<N extends CommandName>(name: N): CommandFunction<N> {
  bindings.set(name, (bindings.get(name) ?? 0) + 1);
  return ((args?: object) => invoke(name, args ?? {})) as CommandFunction<N>;
}

/**
 * A typed function that writes its command's argument object as JSON text
 * itself (`write`), for arguments too large to hand to the host as values.
 * The text must be the shape the table gives the command.
 */
function bindJson<N extends CommandName, A>(name: N, write: (args: A) => string): (args: A) => Promise<CommandResult<N>> {
  bindings.set(name, (bindings.get(name) ?? 0) + 1);
  return (args: A) => invokeJson<CommandResult<N>>(name, write(args));
}

export const checkScreenCapturePermission = bind('check_screen_capture_permission');
export const triggerScreenCapturePermissionPrompt = bind('trigger_screen_capture_permission_prompt');
export const checkSystemAudioAccess = bind('check_system_audio_access');
export const probeSystemAudioAccess = bind('probe_system_audio_access');
export const listNativeSttLocales = bind('list_native_stt_locales');
export const getAppVersion = bind('get_app_version');

export const openDashboard = bind('open_dashboard');
export const toggleDashboard = bind('toggle_dashboard');
export const moveWindow = bind('move_window');
export const setWindowHeight = bind('set_window_height');
export const ensureKeyboardFocus = bind('ensure_keyboard_focus');

export const getStealthMode = bind('get_stealth_mode');
export const isStealthEnvOverride = bind('is_stealth_env_override');
export const setStealthMode = bind('set_stealth_mode');
export const applyMacosStealthHardening = bind('apply_macos_stealth_hardening');

export const updateShortcuts = bind('update_shortcuts');
export const validateShortcutKey = bind('validate_shortcut_key');
export const getRegisteredShortcuts = bind('get_registered_shortcuts');
export const checkShortcutsRegistered = bind('check_shortcuts_registered');
export const setAlwaysOnTop = bind('set_always_on_top');
export const setAppIconVisibility = bind('set_app_icon_visibility');
export const exitApp = bind('exit_app');

export const getSupportLogInfo = bind('get_support_log_info');

export const getAudioSampleRate = bind('get_audio_sample_rate');
export const getInputDevices = bind('get_input_devices');
export const getOutputDevices = bind('get_output_devices');
export const startNativeSttCapture = bind('start_native_stt_capture');
export const startSystemAudioCapture = bind('start_system_audio_capture');
export const stopSystemAudioCapture = bind('stop_system_audio_capture');
export const getVadConfig = bind('get_vad_config');
export const updateVadConfig = bind('update_vad_config');
export const getCaptureStatus = bind('get_capture_status');
export const manualStopContinuous = bind('manual_stop_continuous');

export const captureActiveWindowToBase64 = bind('capture_active_window_to_base64');
export const captureToBase64 = bind('capture_to_base64');
export const probeScreenCaptureAccess = bind('probe_screen_capture_access');
export const getScreenCaptureDebugInfo = bind('get_screen_capture_debug_info');
export const requestSystemAudioAccess = bind('request_system_audio_access');
export const requestMicrophoneAccess = bind('request_microphone_access');
export const requestScreenCaptureSettings = bind('request_screen_capture_settings');
export const startScreenCapture = bind('start_screen_capture');
export const captureSelectedArea = bind('capture_selected_area');
export const closeOverlayWindow = bind('close_overlay_window');

export const startCloudSttStream = bind('start_cloud_stt_stream');
export const stopCloudSttStream = bind('stop_cloud_stt_stream');

export const chatStreamViaBackend = bind('chat_stream_via_backend');
export const cancelChatStream = bind('cancel_chat_stream');
export const sttTranscribeViaBackend = bind('stt_transcribe_via_backend');
export const sttWarmViaBackend = bind('stt_warm_via_backend');
export const fetchUsage = bind('fetch_usage');
export const embeddingsViaBackend = bind('embeddings_via_backend');
export const prepResearchViaBackend = bind('prep_research_via_backend');
export const prepChatViaBackend = bind('prep_chat_via_backend');
export const prepRefineViaBackend = bind('prep_refine_via_backend');
export const prepFetchJdViaBackend = bind('prep_fetch_jd_via_backend');

/**
 * `search_similar_embeddings`, with each candidate given either as its list
 * of numbers or as the checked JSON text of one (a stored vector as read from
 * the database). The argument object is written here as one text, the
 * candidates' texts joined as they are, in the command's own shape with the
 * query first (the back end then scores each candidate as it reads it).
 */
export const searchSimilarEmbeddings = bindJson(
  'search_similar_embeddings',
  (args: {
    request: Omit<SearchSimilarRequest, 'candidates'> & { candidates: readonly (VectorJson | readonly number[])[] };
  }) => {
    const { query_embedding, candidates, top_k } = args.request;
    const texts = candidates.map((c) => (typeof c === 'string' ? c : JSON.stringify(c)));
    return `{"request":{"query_embedding":${JSON.stringify(query_embedding)},"candidates":[${texts.join(',')}],"top_k":${JSON.stringify(top_k)}}}`;
  },
);
export const createOpenaiEmbeddings = bind('create_openai_embeddings');

export const pickWikiFolder = bind('pick_wiki_folder');
export const pickWikiMarkdownFiles = bind('pick_wiki_markdown_files');
export const listWikiFolderPaths = bind('list_wiki_folder_paths');
export const scanWikiFolder = bind('scan_wiki_folder');
export const readWikiFiles = bind('read_wiki_files');
export const readWikiFilesAbsolute = bind('read_wiki_files_absolute');
export const startWikiFolderWatch = bind('start_wiki_folder_watch');
export const stopWikiFolderWatch = bind('stop_wiki_folder_watch');

export const ensureLocalEmbeddingModel = bind('ensure_local_embedding_model');
export const createLocalEmbeddings = bind('create_local_embeddings');

export const secureStorageGet = bind('secure_storage_get');
export const secureStorageSave = bind('secure_storage_save');
export const secureStorageRemove = bind('secure_storage_remove');
export const chatStreamResponse = bind('chat_stream_response');
export const transcribeAudio = bind('transcribe_audio');
export const fetchModels = bind('fetch_models');
export const fetchPrompts = bind('fetch_prompts');
export const getActivity = bind('get_activity');
export const createSystemPrompt = bind('create_system_prompt');

export const eventEmit = bind('plugin:event|emit');
export const eventEmitTo = bind('plugin:event|emit_to');
export const eventListen = bind('plugin:event|listen');
export const eventUnlisten = bind('plugin:event|unlisten');
export const appVersion = bind('plugin:app|version');
export const appName = bind('plugin:app|name');
export const appIdentifier = bind('plugin:app|identifier');
export const sqlLoad = bind('plugin:sql|load');
export const sqlExecute = bind('plugin:sql|execute');
const sqlSelectRows = bind('plugin:sql|select');
/** `plugin:sql|select`, with the row type the query is known to give. */
export function sqlSelect<T = Record<string, unknown>>(args: CommandArgs<'plugin:sql|select'>): Promise<T[]> {
  return sqlSelectRows(args) as Promise<T[]>;
}
export const sqlClose = bind('plugin:sql|close');
export const keychainGetItem = bind('plugin:keychain|get_item');
export const keychainSaveItem = bind('plugin:keychain|save_item');
export const keychainRemoveItem = bind('plugin:keychain|remove_item');
export const openerOpenUrl = bind('plugin:opener|open_url');
export const openerRevealItemInDir = bind('plugin:opener|reveal_item_in_dir');
export const autostartEnable = bind('plugin:autostart|enable');
export const autostartDisable = bind('plugin:autostart|disable');
export const autostartIsEnabled = bind('plugin:autostart|is_enabled');
export const processRestart = bind('plugin:process|restart');
export const updaterCheck = bind('plugin:updater|check');
export const updaterDownloadAndInstall = bind('plugin:updater|download_and_install');
export const analyticsGetConfig = bind('plugin:analytics|get_config');
export const analyticsGetDistinctId = bind('plugin:analytics|get_distinct_id');
export const windowAvailableMonitors = bind('plugin:window|available_monitors');
export const windowCurrentMonitor = bind('plugin:window|current_monitor');
export const windowPrimaryMonitor = bind('plugin:window|primary_monitor');
export const windowMonitorFromPoint = bind('plugin:window|monitor_from_point');
export const windowCursorPosition = bind('plugin:window|cursor_position');
export const windowOuterPosition = bind('plugin:window|outer_position');
export const windowOuterSize = bind('plugin:window|outer_size');
export const windowInnerPosition = bind('plugin:window|inner_position');
export const windowInnerSize = bind('plugin:window|inner_size');
export const windowScaleFactor = bind('plugin:window|scale_factor');
export const windowIsAlwaysOnTop = bind('plugin:window|is_always_on_top');
export const windowIsClosable = bind('plugin:window|is_closable');
export const windowIsDecorated = bind('plugin:window|is_decorated');
export const windowIsEnabled = bind('plugin:window|is_enabled');
export const windowIsFocused = bind('plugin:window|is_focused');
export const windowIsFullscreen = bind('plugin:window|is_fullscreen');
export const windowIsMaximizable = bind('plugin:window|is_maximizable');
export const windowIsMaximized = bind('plugin:window|is_maximized');
export const windowIsMinimizable = bind('plugin:window|is_minimizable');
export const windowIsMinimized = bind('plugin:window|is_minimized');
export const windowIsResizable = bind('plugin:window|is_resizable');
export const windowIsVisible = bind('plugin:window|is_visible');
export const windowTitle = bind('plugin:window|title');
export const windowTheme = bind('plugin:window|theme');
export const windowGetAllWindows = bind('plugin:window|get_all_windows');
export const windowStartDragging = bind('plugin:window|start_dragging');
export const windowToggleMaximize = bind('plugin:window|internal_toggle_maximize');
export const windowSetPosition = bind('plugin:window|set_position');
