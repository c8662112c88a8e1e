import type { ReactNode } from 'react';
import { cn } from '../../kit';

export interface ListenActionButtonProps {
  icon: ReactNode;
  label: string;
  tooltip: string;
  onClick?: () => void;
  /** The label is read by screen readers only. */
  iconOnly?: boolean;
  active?: boolean;
  danger?: boolean;
  /** The stop look: the error colour. */
  stop?: boolean;
  disabled?: boolean;
  /** Folded to nothing: no size, invisible, not clickable. */
  collapsed?: boolean;
  className?: string;
}

/** A button on the overlay's bar or the listen toolbar: an icon and a short label. */
export function ListenActionButton({
  icon,
  label,
  tooltip,
  onClick,
  iconOnly = false,
  active = false,
  danger = false,
  stop = false,
  disabled = false,
  collapsed = false,
  className,
}: ListenActionButtonProps) {
  return (
    <button
      type="button"
      className={cn(
        'hv-overlay-action',
        iconOnly && 'hv-overlay-action--icon-only',
        active && 'hv-overlay-action--active',
        danger && 'hv-overlay-action--danger',
        stop && 'hv-overlay-action--stop',
        collapsed && 'hv-overlay-action--collapsed',
        className,
      )}
      title={tooltip}
      aria-label={iconOnly ? label : undefined}
      aria-pressed={active || undefined}
      aria-hidden={collapsed || undefined}
      tabIndex={collapsed ? -1 : undefined}
      disabled={disabled}
      data-active={active ? 'true' : undefined}
      onClick={onClick}
    >
      {icon}
      {iconOnly ? <span className="hv-sr-only">{label}</span> : <span className="hv-overlay-action__label">{label}</span>}
    </button>
  );
}
