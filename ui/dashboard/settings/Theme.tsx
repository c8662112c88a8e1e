import { Monitor, Moon, Sun } from 'lucide-react';
import { useState } from 'react';
import { Button, Header, Popover, PopoverContent, PopoverTrigger, Slider } from '../../kit';
import { THEME_LABELS, themeDescription, type GeneralSettingsContext, type ThemeChoice } from './generalSettings';
import { SettingRow, SettingsSection } from './parts';

const THEME_ICONS = { system: Monitor, light: Sun, dark: Moon } as const;
const MENU: readonly { value: ThemeChoice; label: string }[] = [
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
  { value: 'system', label: 'System' },
];

type ThemeProps = Pick<GeneralSettingsContext, 'theme' | 'setTheme' | 'transparency' | 'onSetTransparency'>;

/** The colour theme and the window transparency. */
export function Theme({ theme, setTheme, transparency, onSetTransparency }: ThemeProps) {
  const [open, setOpen] = useState(false);
  const Icon = THEME_ICONS[theme] ?? Monitor;
  return (
    <SettingsSection
      id="theme"
      title="Theme Customization"
      description="Personalize your experience with custom theme and transparency settings"
    >
      <SettingRow
        label={
          <span className="settings-theme__label">
            <Icon size={16} /> {THEME_LABELS[theme]}
          </span>
        }
        description={themeDescription(theme)}
        control={
          <Popover open={open} onOpenChange={setOpen}>
            <PopoverTrigger asChild>
              <Button variant="outline" size="icon" aria-label="Choose theme">
                <Icon />
              </Button>
            </PopoverTrigger>
            <PopoverContent align="end" className="settings-theme__menu">
              <div role="menu" aria-label="Theme">
                {MENU.map(({ value, label }) => (
                  <button
                    key={value}
                    type="button"
                    role="menuitem"
                    className="settings-theme__item"
                    onClick={() => {
                      setTheme(value);
                      setOpen(false);
                    }}
                  >
                    {label}
                  </button>
                ))}
              </div>
            </PopoverContent>
          </Popover>
        }
      />
      <div className="settings-transparency">
        <Header title="Window Transparency" description="Adjust the transparency level of the application window" />
        <Slider
          aria-label="Window Transparency"
          min={0}
          max={100}
          step={1}
          value={transparency}
          onValueChange={onSetTransparency}
        />
        <p className="settings-slider__hint">
          💡 Tip: Higher transparency lets you see through the window, perfect for dark overlay. Changes apply immediately.
        </p>
      </div>
    </SettingsSection>
  );
}
