import type { HTMLAttributes } from 'react';
import { cn } from './cn';

/** A pulsing placeholder bar; size and shape come from the caller. */
export function Skeleton({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div data-slot="skeleton" aria-hidden="true" className={cn('hv-skeleton', className)} {...props} />;
}
