import { LayoutGrid } from 'lucide-react';
import { cn, Slider, Switch } from '../../kit';
import {
  isOverlayControlEnabled,
  OVERLAY_CONTROL_LABELS,
  OVERLAY_DIMENSION_LIMITS,
} from '../../settings/overlayCustomization';
import {
  CONTROL_GROUPS,
  controlsOfGroup,
  DIMENSION_SLIDERS,
  ICON_SIZE_OPTIONS,
  type GeneralSettingsContext,
} from './generalSettings';
import { SettingsSection } from './parts';

type OverlaySectionProps = Pick<
  GeneralSettingsContext,
  'overlayCustomization' | 'setOverlayDimensions' | 'setOverlayIconSize' | 'updateOverlayControl'
>;

/** The overlay's size, button size and which of its controls show. */
export function OverlaySection({
  overlayCustomization,
  setOverlayDimensions,
  setOverlayIconSize,
  updateOverlayControl,
}: OverlaySectionProps) {
  const { dimensions, iconSize } = overlayCustomization;
  return (
    <SettingsSection
      id="overlay"
      title="Live overlay"
      description="Customize the overlay's size and buttons. Stealth mode is controlled from the dashboard."
    >
      <div className="settings-overlay__block">
        <h3 className="settings-overlay__heading">
          <LayoutGrid size={16} /> Bar size
        </h3>
        {DIMENSION_SLIDERS.map(({ key, label, step, hint }) => {
          const limits = OVERLAY_DIMENSION_LIMITS[key];
          return (
            <div key={key} className="settings-slider">
              <div className="settings-slider__top">
                <label htmlFor={`overlay-${key}`}>{label}</label>
                <span className="settings-slider__value" data-testid={`overlay-${key}-value`}>
                  {dimensions[key]}px
                </span>
              </div>
              <Slider
                id={`overlay-${key}`}
                min={limits.min}
                max={limits.max}
                step={step}
                value={dimensions[key]}
                onValueChange={(value) => setOverlayDimensions({ [key]: value })}
              />
              {hint !== undefined && <p className="settings-slider__hint">{hint}</p>}
            </div>
          );
        })}
      </div>

      <div className="settings-overlay__block">
        <h3 className="settings-overlay__heading">Button size</h3>
        <div className="settings-icon-sizes" role="group" aria-label="Button size">
          {ICON_SIZE_OPTIONS.map(({ value, label }) => (
            <button
              key={value}
              type="button"
              aria-pressed={iconSize === value}
              className={cn('settings-icon-size', iconSize === value && 'settings-icon-size--active')}
              onClick={() => setOverlayIconSize(value)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>

      <div className="settings-groups">
        {CONTROL_GROUPS.map((group) => (
          <div key={group.id} className="settings-group" data-group={group.id}>
            <div className="settings-group__title">{group.title}</div>
            <div className="settings-group__description">{group.description}</div>
            {controlsOfGroup(group.id).map((id) => {
              const { label, description } = OVERLAY_CONTROL_LABELS[id];
              return (
                <div key={id} className="settings-control">
                  <div className="settings-row__text">
                    <div className="settings-row__label">{label}</div>
                    <div className="settings-row__description">{description}</div>
                  </div>
                  <Switch
                    aria-label={label}
                    checked={isOverlayControlEnabled(overlayCustomization, id)}
                    onCheckedChange={(on) => updateOverlayControl(id, on)}
                  />
                </div>
              );
            })}
          </div>
        ))}
      </div>
    </SettingsSection>
  );
}
