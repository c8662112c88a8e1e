import type { ReactNode } from 'react';
import { OverlayActionButton } from '../completion/OverlayActionButton';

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

/** An overlay action button with the listen panel's extra looks (stop, folded away). */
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
    <OverlayActionButton
      icon={icon}
      label={label}
      title={tooltip}
      iconOnly={iconOnly}
      active={active}
      danger={danger}
      disabled={disabled}
      aria-pressed={active || undefined}
      aria-hidden={collapsed || undefined}
      tabIndex={collapsed ? -1 : undefined}
      className={[stop && 'hv-overlay-action--stop', collapsed && 'hv-overlay-action--collapsed', className]
        .filter(Boolean)
        .join(' ')}
      onClick={onClick}
    />
  );
}
