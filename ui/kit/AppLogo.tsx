import { useId } from 'react';
import { APP_NAME } from './brand';
import { cn } from './cn';

const SPECTRUM: [string, string][] = [
  ['0%', '#c679c4'],
  ['25%', '#fa3d1d'],
  ['50%', '#ffb005'],
  ['75%', '#e1e1fe'],
  ['100%', '#0358f7'],
];

function Gradient({ id }: { id: string }) {
  return (
    <linearGradient id={id} x1="4" y1="28" x2="28" y2="4" gradientUnits="userSpaceOnUse">
      {SPECTRUM.map(([offset, color]) => (
        <stop key={offset} offset={offset} stopColor={color} />
      ))}
    </linearGradient>
  );
}

/** The mark: the initial as a block letter over a spectrum arc and dot. */
function Mark({ ink, tile, gradientId }: { ink: string; tile: string; gradientId: string }) {
  return (
    <>
      <rect width="32" height="32" rx="10" fill={tile} />
      <text x="16" y="19.5" textAnchor="middle" fontFamily="Outfit, sans-serif" fontSize="16" fontWeight="800" fill={ink}>
        {APP_NAME.charAt(0)}
      </text>
      <path d="M9 24.5 Q15 27.5 21 24.5" fill="none" stroke={`url(#${gradientId})`} strokeWidth="2" strokeLinecap="round" />
      <circle cx="24.5" cy="23.8" r="2" fill={`url(#${gradientId})`} />
    </>
  );
}

function Wordmark({ dark, className }: { dark: boolean; className: string }) {
  const gradientId = useId();
  const ink = dark ? '#fff' : '#000';
  return (
    <svg
      className={className}
      width="148"
      height="32"
      viewBox="0 0 148 32"
      role="img"
      aria-label=""
      aria-hidden="true"
      data-theme={dark ? 'dark' : 'light'}
    >
      <defs>
        <Gradient id={gradientId} />
      </defs>
      <Mark ink={ink} tile={dark ? 'rgb(255 255 255 / 10%)' : 'rgb(0 0 0 / 6%)'} gradientId={gradientId} />
      <text x="42" y="22" fontFamily="Outfit, sans-serif" fontSize="18" fontWeight="500" letterSpacing="-0.02em" fill={ink}>
        {APP_NAME}
      </text>
    </svg>
  );
}

export interface AppLogoProps {
  className?: string;
  variant?: 'mark' | 'wordmark';
}

/**
 * Decorative: the product's mark, which follows the theme (kit.css), or the
 * mark with the name in a light and a dark version.
 */
export function AppLogo({ className, variant = 'mark' }: AppLogoProps) {
  const gradientId = useId();
  if (variant === 'wordmark') {
    return (
      <span className={cn('hv-app-logo', className)}>
        <Wordmark dark={false} className="hv-app-logo__light" />
        <Wordmark dark className="hv-app-logo__dark" />
      </span>
    );
  }
  return (
    <svg
      className={cn('hv-app-logo', 'hv-app-logo--mark', className)}
      width="32"
      height="32"
      viewBox="0 0 32 32"
      aria-hidden="true"
    >
      <defs>
        <Gradient id={gradientId} />
      </defs>
      <Mark ink="#000" tile="rgb(0 0 0 / 6%)" gradientId={gradientId} />
    </svg>
  );
}
