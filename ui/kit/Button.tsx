import { Slot } from '@radix-ui/react-slot';
import type { ButtonHTMLAttributes } from 'react';
import { cn } from './cn';

export type ButtonVariant = 'default' | 'destructive' | 'outline' | 'secondary' | 'ghost' | 'link';
export type ButtonSize = 'default' | 'sm' | 'lg' | 'icon';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Lends the button's look to the single child instead of rendering a button. */
  asChild?: boolean;
}

export function buttonClassName(variant: ButtonVariant = 'default', size: ButtonSize = 'default'): string {
  return cn('hv-button', `hv-button--${variant}`, size !== 'default' && `hv-button--size-${size}`);
}

export function Button({ variant = 'default', size = 'default', asChild = false, className, ...props }: ButtonProps) {
  const Component = asChild ? Slot : 'button';
  return (
    <Component
      data-slot="button"
      data-variant={variant}
      data-size={size}
      className={cn(buttonClassName(variant, size), className)}
      {...props}
    />
  );
}
