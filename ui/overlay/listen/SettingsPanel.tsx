import { AudioWaveform, Camera, ExternalLink, Info, Keyboard, Mic, RotateCcw, Settings, Wand2 } from 'lucide-react';
import { useId, useState, type ReactNode } from 'react';
import { PROMPT_TEMPLATES } from '../../answers/prompts';
import { openDashboard, type VadConfig } from '../../bridge';
import { Button, cn, Switch } from '../../kit';
import {
  activeSensitivityPreset,
  applySensitivityPreset,
  maxDurationLabel,
  maxDurationSliderValue,
  resetVadConfig,
  SENSITIVITY_PRESETS,
  shortcutModifier,
  silenceDurationLabel,
  SLIDERS,
  thousandthsLabel,
  withMaxDurationMinutes,
  withNoiseGate,
  withRawSensitivity,
  withSilenceChunks,
} from './presets';
import { DisclosureChevron } from './pieces';

function Collapsible({
  icon,
  title,
  className,
  children,
}: {
  icon: ReactNode;
  title: string;
  className?: string;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const bodyId = useId();
  return (
    <section className={cn('hv-overlay-section', className)}>
      <button
        type="button"
        className="hv-overlay-section__header"
        aria-expanded={open}
        aria-controls={bodyId}
        onClick={() => setOpen((value) => !value)}
      >
        {icon}
        <span className="hv-overlay-section__title">{title}</span>
        <DisclosureChevron open={open} />
      </button>
      {open && (
        <div className="hv-overlay-section__body" id={bodyId}>
          {children}
        </div>
      )}
    </section>
  );
}

function Slider({
  label,
  value,
  shown,
  range,
  onChange,
  hint,
}: {
  label: string;
  value: number;
  shown: string;
  range: { min: number; max: number; step: number };
  onChange: (value: number) => void;
  hint?: string;
}) {
  const id = useId();
  return (
    <div className="hv-listen-field">
      <div className="hv-listen-field__row">
        <label htmlFor={id}>{label}</label>
        <span className="hv-listen-field__value">{shown}</span>
      </div>
      <input
        id={id}
        type="range"
        min={range.min}
        max={range.max}
        step={range.step}
        value={value}
        onChange={(event) => onChange(Number(event.currentTarget.value))}
      />
      {hint && <p className="hv-listen-field__hint">{hint}</p>}
    </div>
  );
}

export interface SettingsPanelProps {
  vadConfig: VadConfig;
  onUpdateVadConfig: (config: VadConfig) => void;
  useSystemPrompt: boolean;
  setUseSystemPrompt: (value: boolean) => void;
  contextContent: string;
  setContextContent: (value: string) => void;
  transparency: number;
  onSetTransparency: (value: number) => void;
}

/** Interview mode's settings: detection, display, the answers' context. */
export function SettingsPanel({
  vadConfig,
  onUpdateVadConfig,
  useSystemPrompt,
  setUseSystemPrompt,
  contextContent,
  setContextContent,
  transparency,
  onSetTransparency,
}: SettingsPanelProps) {
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const automatic = vadConfig.enabled;
  const active = activeSensitivityPreset(vadConfig);
  const activePreset = SENSITIVITY_PRESETS.find((preset) => preset.key === active);

  const openDashboardWindow = () => {
    openDashboard().catch((error: unknown) => console.error('Failed to open dashboard:', error));
  };

  return (
    <Collapsible icon={<Settings aria-hidden="true" />} title="Settings" className="hv-listen-settings">
      <h3 className="hv-listen-heading">Recording</h3>
      {automatic ? (
        <div className="hv-listen-field">
          <span className="hv-listen-field__label">Speech Sensitivity</span>
          <div className="hv-listen-presets">
            {SENSITIVITY_PRESETS.map((preset) => (
              <button
                key={preset.key}
                type="button"
                className={cn('hv-listen-preset', active === preset.key && 'hv-listen-preset--active')}
                aria-pressed={active === preset.key}
                onClick={() => onUpdateVadConfig(applySensitivityPreset(vadConfig, preset))}
              >
                {preset.label}
              </button>
            ))}
          </div>
          <p className="hv-listen-field__hint">{activePreset ? activePreset.description : 'Custom sensitivity values'}</p>
        </div>
      ) : (
        <Slider
          label="Max Recording Duration"
          value={maxDurationSliderValue(vadConfig)}
          shown={maxDurationLabel(vadConfig)}
          range={SLIDERS.maxMinutes}
          onChange={(minutes) => onUpdateVadConfig(withMaxDurationMinutes(vadConfig, minutes))}
        />
      )}

      <h3 className="hv-listen-heading">Display</h3>
      <Slider
        label="Overlay transparency"
        value={transparency}
        shown={`${transparency}%`}
        range={SLIDERS.transparency}
        onChange={(value) => onSetTransparency(Math.round(value))}
        hint="Higher values let you see through the overlay while interviewing."
      />

      <h3 className="hv-listen-heading">AI Context</h3>
      <div className="hv-listen-field hv-listen-field__row">
        <div>
          <span className="hv-listen-field__label">Use System Prompt</span>
          <p className="hv-listen-field__hint">
            {useSystemPrompt ? 'Using default prompt from settings' : 'Using custom context below'}
          </p>
        </div>
        <Switch
          checked={useSystemPrompt}
          onCheckedChange={setUseSystemPrompt}
          aria-label="Use System Prompt"
          className="hv-switch--compact"
        />
      </div>
      {!useSystemPrompt && (
        <div className="hv-listen-field">
          <label className="hv-listen-templates">
            <Wand2 aria-hidden="true" />
            <select
              aria-label="Templates"
              value=""
              onChange={(event) => {
                const template = PROMPT_TEMPLATES.find((t) => t.id === event.currentTarget.value);
                if (template) setContextContent(template.prompt);
              }}
            >
              <option value="" disabled>
                Templates
              </option>
              <optgroup label="Quick-fill a template">
                {PROMPT_TEMPLATES.map((template) => (
                  <option key={template.id} value={template.id}>
                    {template.name}
                  </option>
                ))}
              </optgroup>
            </select>
          </label>
          <textarea
            className="hv-listen-context"
            placeholder="Enter custom system prompt and context..."
            value={contextContent}
            onChange={(event) => setContextContent(event.currentTarget.value)}
          />
        </div>
      )}

      <button
        type="button"
        className="hv-listen-advanced"
        aria-expanded={advancedOpen}
        onClick={() => setAdvancedOpen((value) => !value)}
      >
        Advanced Settings
        <DisclosureChevron open={advancedOpen} />
      </button>
      {advancedOpen && (
        <div className="hv-listen-advanced__body">
          {automatic && (
            <>
              <Slider
                label="Speech Sensitivity (Raw)"
                value={vadConfig.sensitivity_rms * 1000}
                shown={thousandthsLabel(vadConfig.sensitivity_rms)}
                range={SLIDERS.rawSensitivity}
                onChange={(value) => onUpdateVadConfig(withRawSensitivity(vadConfig, value))}
              />
              <Slider
                label="Silence Duration"
                value={vadConfig.silence_chunks}
                shown={silenceDurationLabel(vadConfig)}
                range={SLIDERS.silenceChunks}
                onChange={(value) => onUpdateVadConfig(withSilenceChunks(vadConfig, value))}
                hint="How long to wait after speech stops"
              />
            </>
          )}
          <Slider
            label="Noise Gate"
            value={vadConfig.noise_gate_threshold * 1000}
            shown={thousandthsLabel(vadConfig.noise_gate_threshold)}
            range={SLIDERS.noiseGate}
            onChange={(value) => onUpdateVadConfig(withNoiseGate(vadConfig, value))}
            hint="Filters background noise"
          />
          <Button variant="outline" size="sm" onClick={() => onUpdateVadConfig(resetVadConfig(vadConfig))}>
            <RotateCcw aria-hidden="true" />
            Reset to Defaults
          </Button>
        </div>
      )}

      <Button variant="ghost" size="sm" className="hv-listen-dashboard" onClick={openDashboardWindow}>
        <ExternalLink aria-hidden="true" />
        Open dashboard
      </Button>
    </Collapsible>
  );
}

const TIPS: readonly string[] = Object.freeze([
  ' Use Auto-detect for hands-free operation during interviews.',
  ' Use Manual mode when you need precise control over what gets transcribed.',
  ' Quick Actions let you send follow-up prompts with one click.',
  ' Use Screenshot to share your screen context with the AI for more relevant responses.',
]);

/** Help and shortcuts for the current recording mode. */
export function Warning({ isVadMode }: { isVadMode: boolean }) {
  const mod = shortcutModifier();
  const shortcuts: [string, string][] = [
    ['Interview mode', `${mod}+Shift+M`],
    ['Scroll down', '↓'],
    ['Scroll up', '↑'],
    ...(isVadMode
      ? []
      : ([
          ['Tap send', 'Enter'],
          ['Hold record', 'Space'],
          ['Discard', 'Esc'],
        ] as [string, string][])),
    ['Toggle view', `${mod}+K`],
  ];
  return (
    <Collapsible icon={<Info aria-hidden="true" />} title="Help & Shortcuts" className="hv-listen-help">
      <div className="hv-overlay-alert hv-overlay-alert--info">
        {isVadMode ? <AudioWaveform aria-hidden="true" /> : <Mic aria-hidden="true" />}
        <div>
          <strong>{isVadMode ? 'Auto-detect Mode' : 'Manual Mode'}</strong>
          <p>
            {isVadMode
              ? 'Interviewer speech is detected automatically. When they finish a question, it is transcribed and sent to the AI.'
              : 'Hold Spacebar to record interviewer audio. Release to send. VAD is off in manual mode.'}
          </p>
        </div>
      </div>
      <h3 className="hv-listen-heading">
        <Keyboard aria-hidden="true" />
        Keyboard Shortcuts
      </h3>
      <dl className="hv-listen-shortcuts">
        {shortcuts.map(([name, key]) => (
          <div key={name} className="hv-listen-shortcuts__row">
            <dt>{name}</dt>
            <dd>
              <kbd className="hv-overlay-kbd">{key}</kbd>
            </dd>
          </div>
        ))}
      </dl>
      <h3 className="hv-listen-heading">
        <Camera aria-hidden="true" />
        Screenshot Feature
      </h3>
      <p>Screenshot: Captures your current screen and attaches it to your next transcription.</p>
      <p>
        The AI will receive both the transcribed audio and the screenshot image, allowing it to provide context-aware
        responses based on what you&apos;re viewing.
      </p>
      <p className="hv-listen-small">The screenshot is automatically cleared after each message is sent.</p>
      <ul className="hv-listen-tips">
        {TIPS.map((tip) => (
          <li key={tip}>
            <strong>Tip:</strong>
            {tip}
          </li>
        ))}
      </ul>
    </Collapsible>
  );
}
