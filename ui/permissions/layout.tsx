/** Layout containers of the settings and onboarding pages. */
import type { HTMLAttributes, ReactNode } from 'react';
import { cn } from '../kit';
import './permissions.css';

export function FrostedCard({ className, children, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div className={cn('hv-frosted-card', className)} {...props}>
      {children}
    </div>
  );
}

export function SettingsSection({ children, className, id }: { children?: ReactNode; className?: string; id?: string }) {
  return (
    <section id={id} className={cn('hv-settings-section', 'hv-settings-section--stack', className)}>
      {children}
    </section>
  );
}
