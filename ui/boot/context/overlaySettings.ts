/** How the overlay looks (size, icon size, which controls show), shared with the other window. */
import { useCallback, useMemo, useState } from 'react';
import { emit } from '../../bridge';
import {
  DEFAULT_OVERLAY_CUSTOMIZATION,
  getOverlayCustomizationState,
  updateOverlayCustomization,
  type OverlayCustomization,
  type OverlayCustomizationPatch,
  type OverlayDimensions,
  type OverlayIconSize,
} from '../../settings/overlayCustomization';

export interface OverlaySettings {
  overlayCustomization: OverlayCustomization;
  setOverlayCustomization: (value: OverlayCustomization) => void;
  updateOverlayControl: (id: string, enabled: boolean) => void;
  setOverlayIconSize: (size: OverlayIconSize) => void;
  setOverlayDimensions: (dimensions: Partial<OverlayDimensions>) => void;
}

export function useOverlaySettings(): { value: OverlaySettings; load: () => void } {
  const [overlayCustomization, setOverlayCustomizationState] = useState<OverlayCustomization>(
    () => structuredClone(DEFAULT_OVERLAY_CUSTOMIZATION) as OverlayCustomization,
  );

  const load = useCallback(() => setOverlayCustomizationState(getOverlayCustomizationState()), []);

  // Stored, then told to the other window, which takes it from storage.
  const change = useCallback((patch: OverlayCustomizationPatch) => {
    const next = updateOverlayCustomization(patch);
    setOverlayCustomizationState(next);
    emit('overlay-customization-changed', { dimensions: next.dimensions, iconSize: next.iconSize }).catch(
      (error: unknown) => console.debug('Overlay customization broadcast skipped:', error),
    );
  }, []);

  const setOverlayCustomization = useCallback(
    (v: OverlayCustomization) => change({ dimensions: v.dimensions, iconSize: v.iconSize, controls: v.controls }),
    [change],
  );
  const updateOverlayControl = useCallback(
    (id: string, enabled: boolean) => change({ controls: { [id]: enabled } }),
    [change],
  );
  const setOverlayIconSize = useCallback((iconSize: OverlayIconSize) => change({ iconSize }), [change]);
  const currentDimensions = overlayCustomization.dimensions;
  const setOverlayDimensions = useCallback(
    (dimensions: Partial<OverlayDimensions>) => change({ dimensions: { ...currentDimensions, ...dimensions } }),
    [change, currentDimensions],
  );

  const value = useMemo(
    () => ({
      overlayCustomization,
      setOverlayCustomization,
      updateOverlayControl,
      setOverlayIconSize,
      setOverlayDimensions,
    }),
    [overlayCustomization, setOverlayCustomization, updateOverlayControl, setOverlayIconSize, setOverlayDimensions],
  );
  return { value, load };
}
