/**
 * A stand-in for the whole back end, for front-end tests: the commands and
 * events of the shell, the service client, audio, the knowledge base and
 * screen capture, answered with the program's texts, and the SQL facility on
 * a real SQLite with the program's migrations.
 *
 * State that a test may want to arrange or inspect lives in `state`; any
 * command can be replaced with `handle`, and `emitFromBackend` injects events.
 */
import { installBridgeStandIn, type BridgeStandIn, type CommandHandler } from '../bridge/testing';
import { openTestDatabase, SqlFacility, type SqliteDatabase } from './sqlite';

/** The build's version (CMake's project()), given by the Vite config. */
export const APP_VERSION: string = __HALVORE_VERSION__;

export interface AudioDevice {
  id: string;
  name: string;
  is_default: boolean;
}

export interface BackendState {
  version: string;
  stealth: boolean;
  stealthEnvOverride: boolean;
  dashboardExists: boolean;
  dashboardVisible: boolean;
  overlayVisible: boolean;
  /** Last size asked with set_window_height, as the shell applies it. */
  windowSize: { width: number; height: number } | null;
  overlayInputHoldsKeyboard: boolean;
  appIconVisible: boolean;
  alwaysOnTop: boolean;
  registeredShortcuts: Record<string, string>;
  autostart: boolean;
  openedUrls: string[];
  restarted: boolean;
  exited: boolean;
  analyticsConfig: { apiKey: string; apiHost: string; options: Record<string, unknown> };
  distinctId: string;
  /** Answer streamed by chat_stream_via_backend, one chunk per word. */
  chatAnswer: string;
  transcription: string;
  usage: Record<string, unknown>;
  vadConfig: Record<string, unknown> | null;
  capturing: boolean;
  sttStreamOpen: boolean;
  inputDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  /** Wiki folders by path: relative path → file text. */
  wikiFolders: Record<string, Record<string, string>>;
  watchedFolder: string | null;
  screenshot: string;
  /** Monitor images kept by start_screen_capture, by monitor index. */
  capturedMonitors: number[];
  monitorCount: number;
  /** Keychain items by "service/key"; a text here fails every keychain call with it. */
  keychain: Record<string, string>;
  keychainFailure: string | null;
  dragsStarted: number;
}

export interface BackendStandIn extends BridgeStandIn {
  readonly state: BackendState;
  readonly db: SqliteDatabase;
  readonly sql: SqlFacility;
}

export interface BackendStandInOptions {
  label?: string;
  /** Share one database between stand-ins (two windows); a fresh one otherwise. */
  db?: SqliteDatabase;
  state?: Partial<BackendState>;
  commands?: Record<string, CommandHandler>;
  /** For benchmarks: commands whose arguments skip the JSON round trip (see installBridgeStandIn). */
  argumentsAsGiven?: readonly string[];
}

// A 1×1 transparent PNG.
const TINY_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

function defaultState(): BackendState {
  return {
    version: APP_VERSION,
    stealth: true,
    stealthEnvOverride: false,
    dashboardExists: true,
    dashboardVisible: false,
    overlayVisible: true,
    windowSize: null,
    overlayInputHoldsKeyboard: false,
    appIconVisible: false,
    alwaysOnTop: false,
    registeredShortcuts: {},
    autostart: false,
    openedUrls: [],
    restarted: false,
    exited: false,
    analyticsConfig: {
      apiKey: '',
      apiHost: '',
      options: { disable_session_recording: true, capture_pageview: false, capture_pageleave: false },
    },
    distinctId: '',
    chatAnswer: 'I would start by clarifying the requirements.',
    transcription: '',
    usage: {
      tier: 'free',
      minutes_used: 0,
      quota_minutes: 60,
      monthly_budget_cents: 0,
      current_period_spend_cents: 0,
      reset_date: '2030-01-01',
    },
    vadConfig: null,
    capturing: false,
    sttStreamOpen: false,
    inputDevices: [{ id: 'mic', name: 'Microphone', is_default: true }],
    outputDevices: [{ id: 'speakers', name: 'Speakers', is_default: true }],
    wikiFolders: {},
    watchedFolder: null,
    screenshot: TINY_PNG,
    capturedMonitors: [],
    monitorCount: 1,
    keychain: {},
    keychainFailure: null,
    dragsStarted: 0,
  };
}

/** The dispatcher's text for a missing required argument. */
export function missingKey(cmd: string, key: string): string {
  return `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
}

function required<T = unknown>(args: Record<string, unknown>, cmd: string, key: string): T {
  if (!(key in args) || args[key] === null || args[key] === undefined) throw missingKey(cmd, key);
  return args[key] as T;
}

const MODIFIERS = new Set(['ctrl', 'cmd', 'alt', 'shift']);
const KEYS = new Set([
  ...'abcdefghijklmnopqrstuvwxyz0123456789'.split(''),
  ...Array.from({ length: 12 }, (_, i) => `f${i + 1}`),
  ...'space tab backspace delete esc escape enter up down left right bracketleft bracketright semicolon quote backslash slash comma period minus equal'.split(
    ' ',
  ),
]);

/** The back end's accelerator check: null when valid, else the cause. */
export function acceleratorError(text: string): string | null {
  if (text.trim() === '') return 'empty shortcut';
  const tokens = text.split('+').map((t) => t.trim().toLowerCase());
  let key: string | null = null;
  for (const token of tokens) {
    if (token === '') return "empty name in shortcut (two '+' in a row, or '+' at an end)";
    if (key !== null) return `the key must come last, but '${token}' follows the key '${key}'`;
    if (MODIFIERS.has(token)) continue;
    if (!KEYS.has(token)) return `unknown key '${token}'`;
    key = token;
  }
  return key === null ? 'no key after the modifiers' : null;
}

function updateShortcuts(state: BackendState, emit: (e: string, p: unknown) => void, args: Record<string, unknown>) {
  const config = required<Record<string, unknown>>(args, 'update_shortcuts', 'config');
  const bindings = (config.bindings ?? {}) as Record<string, { key?: string; enabled?: boolean }>;
  const wanted: [string, string][] = [];
  for (const [id, binding] of Object.entries(bindings)) {
    if (binding?.enabled !== true || !binding.key) continue;
    if (id === 'move_window') {
      const base = binding.key.trim();
      if (base === '') continue;
      for (const dir of ['up', 'down', 'left', 'right']) {
        const accel = `${base}+${dir}`;
        const cause = acceleratorError(accel);
        if (cause !== null) throw `Invalid shortcut '${accel}' for move_window: ${cause}`;
        wanted.push([`move_window_${dir}`, accel]);
      }
    } else {
      const cause = acceleratorError(binding.key);
      if (cause !== null) throw `Invalid shortcut '${binding.key}' for action '${id}': ${cause}`;
      wanted.push([id, binding.key]);
    }
  }
  const registered: Record<string, string> = {};
  const taken = new Map<string, string>();
  const failures: [string, string, string][] = [];
  for (const [id, accel] of wanted) {
    const normal = accel
      .split('+')
      .map((t) => t.trim().toLowerCase())
      .join('+');
    if (taken.has(normal)) {
      failures.push([id, accel, 'HotKey already registered']);
      continue;
    }
    taken.set(normal, id);
    registered[id] = accel;
  }
  state.registeredShortcuts = registered;
  if (failures.length > 0) {
    emit('shortcut-registration-error', failures);
    throw `Some shortcuts could not be registered: ${failures.map(([id, a, e]) => `${id} (${a}) - ${e}`).join('; ')}`;
  }
  return null;
}

// Deterministic small vectors: equal texts give equal vectors.
function embed(text: string, dims: number): number[] {
  const v = new Array<number>(dims).fill(0);
  for (let i = 0; i < text.length; i++) v[i % dims]! += ((text.charCodeAt(i) * (i + 1)) % 97) / 97;
  const norm = Math.hypot(...v) || 1;
  return v.map((x) => x / norm);
}

function cosine(a: number[], b: number[]): number {
  if (a.length !== b.length) return 0;
  let dot = 0;
  let na = 0;
  let nb = 0;
  for (let i = 0; i < a.length; i++) {
    dot += a[i]! * b[i]!;
    na += a[i]! * a[i]!;
    nb += b[i]! * b[i]!;
  }
  return na === 0 || nb === 0 ? 0 : dot / Math.sqrt(na * nb);
}

function isMarkdown(path: string): boolean {
  const name = path.split('/').pop() ?? '';
  return name.toLowerCase().endsWith('.md') && !name.startsWith('.');
}

export function installBackendStandIn(options: BackendStandInOptions = {}): BackendStandIn {
  const state: BackendState = { ...defaultState(), ...(options.state ?? {}) };
  const db = options.db ?? openTestDatabase();
  const sql = new SqlFacility(db);
  const label = options.label ?? 'main';
  const bridge = installBridgeStandIn({ label, argumentsAsGiven: options.argumentsAsGiven });
  const emit = (event: string, payload?: unknown) => bridge.emitFromBackend(event, payload);
  const text = (args: Record<string, unknown>, cmd: string, key: string) => String(required(args, cmd, key));

  const keychainItem = (args: Record<string, unknown>, cmd: string) => {
    if (state.keychainFailure !== null) throw `Keychain is not available: ${state.keychainFailure}`;
    const key = text(args, cmd, 'key');
    if (key === '') throw 'Keychain key must not be empty';
    const service = typeof args.service === 'string' && args.service !== '' ? args.service : 'com.torvender.halvore';
    return `${service}/${key}`;
  };

  const commands: Record<string, CommandHandler> = {
    // Shell and overlay windows.
    open_dashboard: (args) => {
      let path = typeof args.path === 'string' ? args.path.trim() : '';
      if (path === '') path = '/dashboard';
      if (!path.startsWith('/')) path = `/${path}`;
      if (state.dashboardExists) emit('dashboard-navigate', { path });
      state.dashboardExists = true;
      state.dashboardVisible = true;
      return null;
    },
    toggle_dashboard: () => {
      state.dashboardVisible = !state.dashboardVisible;
      return null;
    },
    move_window: (args) => {
      const direction = text(args, 'move_window', 'direction');
      required(args, 'move_window', 'step');
      if (!['up', 'down', 'left', 'right'].includes(direction)) throw `Invalid direction: ${direction}`;
      return null;
    },
    set_window_height: (args) => {
      const height = Number(required(args, 'set_window_height', 'height'));
      const width = args.width === undefined || args.width === null ? 600 : Math.max(Number(args.width), 400);
      state.windowSize = { width, height: Math.max(height, 100) };
      return null;
    },
    ensure_keyboard_focus: (args) => {
      const active = args.active !== false;
      state.overlayInputHoldsKeyboard = active && label === 'main';
      return null;
    },
    set_app_icon_visibility: (args) => {
      state.appIconVisible = Boolean(required(args, 'set_app_icon_visibility', 'visible'));
      return null;
    },
    set_always_on_top: (args) => {
      state.alwaysOnTop = Boolean(required(args, 'set_always_on_top', 'enabled'));
      return null;
    },
    update_shortcuts: (args) => updateShortcuts(state, emit, args),
    validate_shortcut_key: (args) => acceleratorError(text(args, 'validate_shortcut_key', 'key')) === null,
    get_registered_shortcuts: () => state.registeredShortcuts,
    check_shortcuts_registered: () => Object.keys(state.registeredShortcuts).length > 0,
    get_stealth_mode: () => state.stealth,
    is_stealth_env_override: () => state.stealthEnvOverride,
    set_stealth_mode: (args) => {
      state.stealth = Boolean(required(args, 'set_stealth_mode', 'enabled'));
      return null;
    },
    get_app_version: () => state.version,
    exit_app: () => {
      state.exited = true;
      return new Promise(() => {});
    },
    'plugin:analytics|get_config': () => state.analyticsConfig,
    'plugin:analytics|get_distinct_id': () => state.distinctId,
    'plugin:autostart|enable': () => {
      state.autostart = true;
      return null;
    },
    'plugin:autostart|disable': () => {
      state.autostart = false;
      return null;
    },
    'plugin:autostart|is_enabled': () => state.autostart,
    'plugin:opener|open_url': (args) => {
      state.openedUrls.push(text(args, 'open_url', 'url'));
      return null;
    },
    'plugin:keychain|get_item': (args) => {
      const item = keychainItem(args, 'plugin:keychain|get_item');
      return state.keychain[item] ?? null;
    },
    'plugin:keychain|save_item': (args) => {
      const item = keychainItem(args, 'plugin:keychain|save_item');
      state.keychain[item] = text(args, 'plugin:keychain|save_item', 'value');
      return null;
    },
    'plugin:keychain|remove_item': (args) => {
      delete state.keychain[keychainItem(args, 'plugin:keychain|remove_item')];
      return null;
    },
    'plugin:window|start_dragging': () => {
      state.dragsStarted += 1;
      return null;
    },
    'plugin:process|restart': () => {
      state.restarted = true;
      return new Promise(() => {});
    },
    // No update host is configured: the running version is the newest.
    'plugin:updater|check': () => null,

    // The SQL facility.
    'plugin:sql|load': (args) => sql.load(text(args, 'load', 'db')),
    'plugin:sql|execute': (args) =>
      sql.execute(text(args, 'execute', 'db'), text(args, 'execute', 'query'), args.values as unknown[]),
    'plugin:sql|select': (args) =>
      sql.select(text(args, 'select', 'db'), text(args, 'select', 'query'), args.values as unknown[]),
    'plugin:sql|close': (args) => sql.close(args.db as string | undefined),

    // The service client.
    chat_stream_via_backend: (args) => {
      required(args, 'chat_stream_via_backend', 'requestBody');
      const answer = state.chatAnswer;
      if (answer === '') throw 'Server error: AI returned an empty response. Try again or check Account settings.';
      // With a request id the events carry it, as the back end sends them.
      const requestId = typeof args.requestId === 'string' ? args.requestId : null;
      const payload = (text: string) => (requestId === null ? text : { requestId, text });
      for (const piece of answer.match(/\S+\s*/g) ?? []) emit('chat_stream_chunk', payload(piece));
      emit('chat_stream_complete', payload(answer));
      return answer;
    },
    cancel_chat_stream: (args) => {
      required(args, 'cancel_chat_stream', 'requestId');
      return null;
    },
    stt_transcribe_via_backend: (args) => {
      required(args, 'stt_transcribe_via_backend', 'audioBase64');
      return { success: true, transcription: state.transcription };
    },
    stt_warm_via_backend: () => true,
    fetch_usage: () => state.usage,
    embeddings_via_backend: (args) => required<string[]>(args, 'embeddings_via_backend', 'texts').map((t) => embed(t, 16)),
    prep_research_via_backend: () => {
      throw 'Failed to make prep research request: Connection refused';
    },
    prep_refine_via_backend: () => {
      throw 'Prep request failed: Connection refused';
    },
    prep_fetch_jd_via_backend: () => {
      throw 'Prep request failed: Connection refused';
    },

    // Audio capture and speech recognition.
    start_system_audio_capture: (args) => {
      if (args.vadConfig) state.vadConfig = args.vadConfig as Record<string, unknown>;
      state.capturing = true;
      return null;
    },
    stop_system_audio_capture: () => {
      state.capturing = false;
      return null;
    },
    manual_stop_continuous: () => null,
    update_vad_config: (args) => {
      const config = required<Record<string, number>>(args, 'update_vad_config', 'config');
      if (!(config.sensitivity_rms! >= 0 && config.sensitivity_rms! <= 1)) {
        throw 'Invalid sensitivity_rms: must be 0.0-1.0';
      }
      if (config.max_recording_duration_secs! > 3600) {
        throw 'Invalid max_recording_duration_secs: must be <= 3600 (1 hour)';
      }
      state.vadConfig = config;
      return null;
    },
    get_audio_sample_rate: () => 44100,
    start_cloud_stt_stream: () => {
      state.sttStreamOpen = true;
      return null;
    },
    stop_cloud_stt_stream: () => {
      state.sttStreamOpen = false;
      return null;
    },
    start_native_stt_capture: () => {
      throw 'On-device speech recognition is unavailable on this platform. Switch to Halvore Cloud or Automatic.';
    },
    list_native_stt_locales: () => [],
    get_input_devices: () => state.inputDevices,
    get_output_devices: () => state.outputDevices,

    // Knowledge base.
    pick_wiki_folder: () => null,
    pick_wiki_markdown_files: () => [],
    list_wiki_folder_paths: (args) => {
      const path = text(args, 'list_wiki_folder_paths', 'path');
      const folder = state.wikiFolders[path];
      if (folder === undefined) throw `Not a directory: ${path}`;
      return Object.keys(folder).filter(isMarkdown).sort();
    },
    read_wiki_files: (args) => {
      const path = text(args, 'read_wiki_files', 'path');
      const folder = state.wikiFolders[path] ?? {};
      return required<string[]>(args, 'read_wiki_files', 'relativePaths')
        .map((p) => p.replaceAll('\\', '/'))
        .filter((p) => isMarkdown(p) && folder[p] !== undefined && folder[p]!.trim() !== '')
        .map((p) => ({ relative_path: p, content: folder[p] }));
    },
    read_wiki_files_absolute: (args) => {
      const out: { relative_path: string; content: string }[] = [];
      for (const raw of required<string[]>(args, 'read_wiki_files_absolute', 'paths')) {
        const path = raw.trim();
        if (path === '' || !isMarkdown(path)) continue;
        for (const [dir, files] of Object.entries(state.wikiFolders)) {
          const rel = path.startsWith(`${dir}/`) ? path.slice(dir.length + 1) : null;
          const content = rel === null ? undefined : files[rel];
          if (content !== undefined && content.trim() !== '') {
            out.push({ relative_path: path.replaceAll('\\', '/'), content });
          }
        }
      }
      return out;
    },
    start_wiki_folder_watch: (args) => {
      const path = text(args, 'start_wiki_folder_watch', 'path').trim();
      if (state.wikiFolders[path] === undefined) throw `Not a directory: ${path}`;
      state.watchedFolder = path;
      return null;
    },
    stop_wiki_folder_watch: () => {
      state.watchedFolder = null;
      return null;
    },
    ensure_local_embedding_model: () => null,
    create_local_embeddings: (args) =>
      (required<{ texts: string[] }>(args, 'create_local_embeddings', 'request').texts ?? []).map((t) => embed(t, 384)),
    search_similar_embeddings: (args) => {
      const request = required<{ query_embedding: number[]; candidates: number[][]; top_k: number }>(
        args,
        'search_similar_embeddings',
        'request',
      );
      const ranked = request.candidates
        .map((c, index) => ({ index, score: cosine(request.query_embedding, c) }))
        .sort((a, b) => b.score - a.score || a.index - b.index)
        .slice(0, Math.min(request.candidates.length, Math.max(request.top_k, 1)));
      return { indices: ranked.map((r) => r.index), scores: ranked.map((r) => r.score) };
    },

    // Screen capture and permissions.
    capture_to_base64: () => state.screenshot,
    capture_active_window_to_base64: () => ({
      image_base64: state.screenshot,
      app_name: 'Browser',
      title: 'Interview',
      fallback: false,
    }),
    start_screen_capture: () => {
      state.capturedMonitors = Array.from({ length: state.monitorCount }, (_, i) => i);
      emit('capture-selection-started', null);
      return null;
    },
    capture_selected_area: (args) => {
      const coords = required<{ width: number; height: number }>(args, 'capture_selected_area', 'coords');
      const monitor = Number(required(args, 'capture_selected_area', 'monitorIndex'));
      if (!state.capturedMonitors.includes(monitor)) throw `No captured image found for monitor ${monitor}`;
      if (coords.width === 0 || coords.height === 0) throw 'Invalid selection dimensions';
      state.capturedMonitors = [];
      emit('captured-selection', state.screenshot);
      return state.screenshot;
    },
    close_overlay_window: () => {
      state.capturedMonitors = [];
      emit('capture-closed', null);
      return null;
    },
    check_system_audio_access: () => true,
    probe_system_audio_access: () => true,
    check_screen_capture_permission: () => true,
    trigger_screen_capture_permission_prompt: () => true,
    probe_screen_capture_access: () => true,
    get_screen_capture_debug_info: () => ({
      executable_path: '/usr/bin/halvore',
      cgpreflight: false,
      tcc_screen_capture: null,
      tcc_audio_capture: null,
      monitor_capture_ok: true,
      window_count: 1,
      capturable_window_count: 1,
      frontmost_app: null,
      top_windows: [],
    }),
    request_system_audio_access: () => null,
    request_microphone_access: () => null,
    request_screen_capture_settings: () => null,
  };

  for (const [cmd, handler] of Object.entries({ ...commands, ...(options.commands ?? {}) })) {
    bridge.handle(cmd, handler);
  }
  return Object.assign(bridge, { state, db, sql });
}
