import { useMemo } from 'react';
import {
  isOverlayControlEnabled,
  OVERLAY_ICON_SIZE_CLASS,
  type OverlayCustomization,
} from '../../settings/overlayCustomization';

export interface OverlayChrome {
  /** A control is shown unless its flag is exactly false. */
  isControlEnabled: (id: string) => boolean;
  iconButtonClass: string;
  iconClass: string;
}

/** The overlay's controls and icon size from its stored customisation. */
export function useOverlayChrome(customization: OverlayCustomization): OverlayChrome {
  return useMemo(() => {
    const sizes = OVERLAY_ICON_SIZE_CLASS[customization.iconSize] ?? OVERLAY_ICON_SIZE_CLASS.md;
    return {
      isControlEnabled: (id: string) => isOverlayControlEnabled(customization, id),
      iconButtonClass: sizes.button,
      iconClass: sizes.icon,
    };
  }, [customization]);
}
