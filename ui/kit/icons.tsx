import type { SVGProps } from 'react';

/** The interview button's icon: headphones over four level bars. */
export function HalvoreListenIcon(props: SVGProps<SVGSVGElement>) {
  return (
    <svg
      width="24"
      height="24"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.75"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...props}
    >
      <path d="M4 13V11a8 8 0 0 1 16 0v2" />
      <rect x="3" y="12" width="3.5" height="5" rx="1.5" fill="currentColor" />
      <rect x="17.5" y="12" width="3.5" height="5" rx="1.5" fill="currentColor" />
      <path d="M9 21v-2M11 21v-4M13 21v-3M15 21v-1.5" />
    </svg>
  );
}

/** The dashboard button's icon: a 2 × 2 grid of rounded tiles of different heights. */
export function HalvoreDashboardIcon(props: SVGProps<SVGSVGElement>) {
  return (
    <svg
      width="24"
      height="24"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.75"
      strokeLinejoin="round"
      aria-hidden="true"
      {...props}
    >
      <rect x="3" y="3" width="8" height="8" rx="2" />
      <rect x="3" y="13" width="8" height="8" rx="2" />
      <rect x="13" y="3" width="8" height="5" rx="2" />
      <rect x="13" y="10" width="8" height="11" rx="2" />
    </svg>
  );
}
