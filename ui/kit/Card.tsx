import type { HTMLAttributes } from 'react';
import { cn } from './cn';

type DivProps = HTMLAttributes<HTMLDivElement>;

export function Card({ className, ...props }: DivProps) {
  return <div data-slot="card" className={cn('hv-frosted-card', className)} {...props} />;
}

export function CardHeader({ className, ...props }: DivProps) {
  return <div data-slot="card-header" className={cn('hv-card__header', className)} {...props} />;
}

export function CardTitle({ className, ...props }: DivProps) {
  return <div data-slot="card-title" className={cn('hv-card__title', className)} {...props} />;
}

export function CardDescription({ className, ...props }: DivProps) {
  return <div data-slot="card-description" className={cn('hv-card__description', className)} {...props} />;
}

export function CardAction({ className, ...props }: DivProps) {
  return <div data-slot="card-action" className={cn('hv-card__action', className)} {...props} />;
}

export function CardContent({ className, ...props }: DivProps) {
  return <div data-slot="card-content" className={className} {...props} />;
}
