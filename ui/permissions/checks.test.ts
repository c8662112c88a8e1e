import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn } from '../testing/backend';
import {
  checkInterviewPermissions,
  checkPermissionStatus,
  checkSystemAudioPermissionStatus,
  ensureMicrophoneAccess,
  ensurePermission,
  ensureScreenRecordingAccess,
  getInterviewOptionalPermissionKinds,
  getInterviewRequiredPermissionKinds,
  interviewPermissionsReady,
  openPermissionSettings,
  probeMicrophoneAccess,
  resetPermissionPromptForTests,
  type PermissionKind,
} from './checks';

const NO_MONITOR = 'No monitor could be captured';

interface FakeMedia {
  getUserMedia: ReturnType<typeof vi.fn>;
  enumerateDevices: ReturnType<typeof vi.fn>;
  stops: ReturnType<typeof vi.fn>;
}

function installMicrophone(opens: boolean): FakeMedia {
  const stops = vi.fn();
  const media = {
    stops,
    enumerateDevices: vi.fn(async () => []),
    getUserMedia: vi.fn(async () => {
      if (!opens) throw new DOMException('busy', 'NotReadableError');
      return { getTracks: () => [{ stop: stops }] };
    }),
  };
  Object.defineProperty(navigator, 'mediaDevices', { value: media, configurable: true });
  return media;
}

function onPlatform(platform: string) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
}

beforeEach(() => {
  resetPermissionPromptForTests();
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  onPlatform('Linux x86_64');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  Reflect.deleteProperty(navigator, 'mediaDevices');
});

/** Commands other than the probes and checks that a road invoked. */
function sideEffects(backend: ReturnType<typeof installBackendStandIn>) {
  return backend.calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith('probe_') && !cmd.startsWith('check_'));
}

describe('the interview on each platform', () => {
  it.each([
    ['linux', [], []],
    ['windows', ['system_audio'], ['microphone']],
    ['macos', ['system_audio', 'screen_capture'], ['microphone']],
  ] as const)('%s requires %j and may use %j', (platform, required, optional) => {
    expect(getInterviewRequiredPermissionKinds(platform)).toEqual(required);
    expect(getInterviewOptionalPermissionKinds(platform)).toEqual(optional);
  });

  it.each([
    ['linux', undefined, true],
    ['linux', null, true],
    ['windows', undefined, false],
    ['windows', { screen_capture: false, system_audio: true, microphone: false }, true],
    ['macos', { screen_capture: false, system_audio: true, microphone: true }, false],
    ['macos', { screen_capture: true, system_audio: true, microphone: false }, true],
  ] as const)('on %s with %j it is ready: %j', (platform, record, ready) => {
    expect(interviewPermissionsReady(platform, record)).toBe(ready);
  });

  it('on Linux tests nothing: all false, and ready', async () => {
    const backend = installBackendStandIn();
    const record = await checkInterviewPermissions('linux');
    expect(record).toEqual({ screen_capture: false, system_audio: false, microphone: false });
    expect(interviewPermissionsReady('linux', record)).toBe(true);
    expect(backend.calls).toEqual([]);
  });

  it('on Windows tests the system audio and the microphone', async () => {
    installBackendStandIn({ commands: { check_system_audio_access: () => false, probe_system_audio_access: () => true } });
    expect(await checkInterviewPermissions('windows')).toEqual({
      screen_capture: false,
      system_audio: true,
      microphone: true,
    });
  });
});

describe('checks', () => {
  it.each<[string, () => unknown, () => unknown, boolean, number]>([
    ['granted', () => true, () => false, true, 0],
    ['refused, the probe passes', () => false, () => true, true, 1],
    ['failed, the probe passes', () => Promise.reject('no'), () => true, true, 1],
    ['failed, the probe fails', () => Promise.reject('no'), () => Promise.reject('no'), false, 1],
  ])('system audio %s', async (_, check, probe, granted, probes) => {
    const backend = installBackendStandIn({
      commands: { check_system_audio_access: check, probe_system_audio_access: probe },
    });
    expect(await checkSystemAudioPermissionStatus()).toBe(granted);
    expect(backend.callsOf('probe_system_audio_access')).toHaveLength(probes);
  });

  it.each<[string, () => unknown, boolean, string]>([
    ['true', () => true, true, 'probe_screen_capture_access = true'],
    ['false', () => false, false, 'probe_screen_capture_access = false'],
    ['a failure', () => Promise.reject(NO_MONITOR), false, 'probe_screen_capture_access threw'],
  ])('screen capture on Linux is a probe: %s', async (_, probe, granted, logged) => {
    installBackendStandIn({ commands: { probe_screen_capture_access: probe } });
    expect(await checkPermissionStatus('screen_capture')).toBe(granted);
    const lines = [...vi.mocked(console.info).mock.calls, ...vi.mocked(console.warn).mock.calls];
    expect(lines.map((l) => String(l[0]))).toContain(logged);
  });

  it('counts the microphone as granted without asking, but not on macOS', async () => {
    const backend = installBackendStandIn();
    expect(await checkPermissionStatus('microphone', 'linux')).toBe(true);
    expect(await checkPermissionStatus('microphone', 'macos')).toBe(false);
    expect(backend.calls).toEqual([]);
  });

  it.each([
    [true, true, 1],
    [false, false, 0],
  ])('probes the microphone by opening and closing it (opens: %j)', async (opens, granted, stops) => {
    const media = installMicrophone(opens);
    expect(await probeMicrophoneAccess('default', '')).toBe(granted);
    expect(media.stops).toHaveBeenCalledTimes(stops);
  });

  it('finds no microphone where the webview has no media capture', async () => {
    expect(await probeMicrophoneAccess()).toBe(false);
  });
});

describe('settings launchers', () => {
  it.each([
    ['screen_capture', 'request_screen_capture_settings'],
    ['system_audio', 'request_system_audio_access'],
    ['microphone', 'request_microphone_access'],
  ] as const)('%s opens %s', async (kind, cmd) => {
    const backend = installBackendStandIn();
    await openPermissionSettings(kind);
    expect(backend.calls.map((c) => c.cmd)).toEqual([cmd]);
  });

  it('passes a failure on', async () => {
    installBackendStandIn({ commands: { request_screen_capture_settings: () => Promise.reject('no launcher') } });
    await expect(openPermissionSettings('screen_capture')).rejects.toBe('no launcher');
  });
});

describe('ensurePermission on Linux', () => {
  it.each<PermissionKind>(['system_audio', 'microphone'])('grants %s at once, with no pause', async (kind) => {
    vi.useFakeTimers();
    installBackendStandIn();
    const media = installMicrophone(false);
    await expect(ensurePermission(kind, { openSettingsIfDenied: true })).resolves.toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    expect(media.getUserMedia).not.toHaveBeenCalled();
  });

  it.each([false, true])(
    'probes a screen that cannot be captured 21 times over 19 s, then twice more (settings: %j)',
    async (openSettingsIfDenied) => {
      vi.useFakeTimers();
      const backend = installBackendStandIn({
        commands: { probe_screen_capture_access: () => Promise.reject(NO_MONITOR) },
      });
      let answer: boolean | null = null;
      void ensurePermission('screen_capture', { openSettingsIfDenied }).then((a) => (answer = a));
      await vi.advanceTimersByTimeAsync(18_999);
      expect(backend.callsOf('probe_screen_capture_access')).toHaveLength(20);
      expect(answer).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(answer).toBe(false);
      expect(backend.callsOf('probe_screen_capture_access')).toHaveLength(23);
      expect(sideEffects(backend)).toEqual(openSettingsIfDenied ? ['request_screen_capture_settings'] : []);
      expect(vi.getTimerCount()).toBe(0);
    },
  );

  it('stops waiting at the first check that passes', async () => {
    vi.useFakeTimers();
    let probes = 0;
    installBackendStandIn({ commands: { probe_screen_capture_access: () => ++probes === 5 } });
    let answer: boolean | null = null;
    void ensurePermission('screen_capture').then((a) => (answer = a));
    await vi.advanceTimersByTimeAsync(3000);
    expect([answer, probes]).toEqual([true, 5]);
  });

  it('reports a launcher that fails as a refusal, not a failure', async () => {
    installBackendStandIn({
      commands: {
        probe_screen_capture_access: () => false,
        request_screen_capture_settings: () => Promise.reject('no launcher'),
      },
    });
    await expect(ensureScreenRecordingAccess({ openSettingsIfDenied: true })).resolves.toBe(false);
  });
});

describe('ensureMicrophoneAccess on Linux', () => {
  it('gives false for a microphone that cannot be opened, after a second try, and calls no plugin', async () => {
    const backend = installBackendStandIn();
    const media = installMicrophone(false);
    expect(await ensureMicrophoneAccess({ deviceId: 'default' })).toBe(false);
    expect(media.getUserMedia).toHaveBeenCalledTimes(2);
    expect(backend.calls).toEqual([]);
  });

  it('opens the sound settings first when asked', async () => {
    const backend = installBackendStandIn();
    installMicrophone(false);
    expect(await ensureMicrophoneAccess({ openSettingsIfDenied: true })).toBe(false);
    expect(backend.calls.map((c) => c.cmd)).toEqual(['request_microphone_access']);
  });

  it('trusts the status without opening the microphone when told not to verify', async () => {
    const media = installMicrophone(false);
    expect(await ensureMicrophoneAccess({ verifyStream: false })).toBe(true);
    expect(media.getUserMedia).not.toHaveBeenCalled();
  });

  it('gives true for a microphone that opens', async () => {
    installMicrophone(true);
    expect(await ensureMicrophoneAccess()).toBe(true);
  });
});

describe('ensureScreenRecordingAccess on macOS', () => {
  it('shows the system prompt once per window, then only the settings', async () => {
    vi.useFakeTimers();
    onPlatform('MacIntel');
    const backend = installBackendStandIn({
      commands: { probe_screen_capture_access: () => false, check_screen_capture_permission: () => false },
    });
    const first = ensureScreenRecordingAccess();
    await vi.advanceTimersByTimeAsync(5000);
    expect(await first).toBe(false);
    expect(backend.callsOf('trigger_screen_capture_permission_prompt')).toHaveLength(1);
    const logs = vi.mocked(console.info).mock.calls.map((c) => String(c[0]));
    expect(logs.filter((l) => l.includes('permission poll attempt'))).toEqual(
      [1, 2, 3, 4, 5].map((n) => `[capture] permission poll attempt ${n}/5`),
    );

    expect(await ensureScreenRecordingAccess({ openSettingsIfDenied: true })).toBe(false);
    expect(backend.callsOf('trigger_screen_capture_permission_prompt')).toHaveLength(1);
    expect(backend.callsOf('request_screen_capture_settings')).toHaveLength(1);
  });
});
