import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';
import { cn } from '../../kit';
import './completion.css';

export interface OverlayActionButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  icon: ReactNode;
  label: string;
  active?: boolean;
  listening?: boolean;
  danger?: boolean;
  /** Shows the icon alone; the label stays for screen readers. */
  iconOnly?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

/** A button of the overlay's toolbar row and header: an icon and a short label. */
export function OverlayActionButton({
  icon,
  label,
  active = false,
  listening = false,
  danger = false,
  iconOnly = false,
  className,
  type = 'button',
  ref,
  children,
  ...props
}: OverlayActionButtonProps) {
  return (
    <button
      ref={ref}
      type={type}
      data-slot="overlay-action"
      data-active={active ? 'true' : undefined}
      className={cn(
        'hv-overlay-action',
        active && 'hv-overlay-action--active',
        listening && 'hv-overlay-action--listening',
        danger && 'hv-overlay-action--danger',
        iconOnly && 'hv-overlay-action--icon-only',
        className,
      )}
      {...props}
    >
      <span className="hv-overlay-action__glyph" aria-hidden="true">
        {icon}
      </span>
      <span className={iconOnly ? 'hv-sr-only' : 'hv-overlay-action__label'}>{label}</span>
      {children}
    </button>
  );
}
