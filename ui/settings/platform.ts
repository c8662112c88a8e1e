export type Platform = 'macos' | 'windows' | 'linux';

interface NavigatorWithHints extends Navigator {
  userAgentData?: { platform?: string };
}

/** The desktop platform as the webview reports it. */
export function getPlatform(): Platform {
  if (typeof navigator === 'undefined') return 'linux';
  const nav = navigator as NavigatorWithHints;
  const reported = (nav.userAgentData?.platform || nav.platform || '').toLowerCase();
  if (reported.includes('mac')) return 'macos';
  if (reported.includes('win')) return 'windows';
  return 'linux';
}

export function isMacOS(): boolean {
  return getPlatform() === 'macos';
}
