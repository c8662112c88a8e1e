import type { Platform } from '../../settings/platform';

export interface OsInstructions {
  microphone: string;
  output: string;
}

const INSTRUCTIONS: Record<Platform, OsInstructions> = {
  macos: { microphone: 'System Preferences → Sound → Input', output: 'System Preferences → Sound → Output' },
  windows: { microphone: 'Settings → System → Sound → Input', output: 'Settings → System → Sound → Output' },
  linux: { microphone: 'Sound Settings → Input Devices', output: 'Sound Settings → Output Devices' },
};

const ANY_OTHER: OsInstructions = {
  microphone: "your system's sound settings",
  output: "your system's sound settings",
};

/** Where the platform's own sound settings choose the default devices. */
export function getOsInstructions(platform: string): OsInstructions {
  return Object.hasOwn(INSTRUCTIONS, platform) ? INSTRUCTIONS[platform as Platform] : ANY_OTHER;
}
