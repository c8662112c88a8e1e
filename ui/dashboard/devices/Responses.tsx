import { CheckCircle2 } from 'lucide-react';
import { useState } from 'react';
import { Header, Selection, Switch, cn } from '../../kit';
import { SettingsSection } from '../../permissions';
import {
  getResponseSettings,
  LANGUAGES,
  RESPONSE_LENGTHS,
  updateAutoScroll,
  updateLanguage,
  updateResponseLength,
} from '../../settings/responseSettings';
import { PageLayout } from '../frame';
import './devices.css';

/** How detailed answers are: one card per length. */
export function ResponseLength() {
  const [selected, setSelected] = useState(() => getResponseSettings().responseLength);
  const choose = (id: string) => {
    setSelected(id);
    updateResponseLength(id);
  };
  return (
    <div className="devices-responses__block">
      <Header
        isMainTitle
        title="Response Length"
        description="Control how detailed the AI responses should be. Changes apply to all new conversations and will influence how the AI structures responses"
      />
      <div className="dashboard-columns">
        {RESPONSE_LENGTHS.map((length) => {
          const active = selected === length.id;
          return (
            <button
              key={length.id}
              type="button"
              aria-pressed={active}
              className={cn('hv-list-card', 'devices-length', active && 'hv-list-card--selected')}
              onClick={() => choose(length.id)}
            >
              <span className="devices-length__title">{length.title}</span>
              <span className="devices-length__description">{length.description}</span>
              {active && <CheckCircle2 className="devices-length__check" size={18} aria-label="Selected" />}
            </button>
          );
        })}
      </div>
    </div>
  );
}

const LANGUAGE_OPTIONS = LANGUAGES.map((l) => ({ value: l.id, label: `${l.flag} ${l.name}` }));

/** The language answers are written in. */
export function LanguageSelector() {
  const [language, setLanguage] = useState(() => getResponseSettings().language);
  return (
    <div className="devices-responses__block">
      <Header
        isMainTitle
        title="Response Language"
        description="Select the language for AI responses. Setting applies globally to all providers and conversations. Language support may vary depending on your selected LLM provider"
      />
      <div className="devices-language">
        <Selection
          selected={language}
          options={LANGUAGE_OPTIONS}
          placeholder="Select a language"
          onChange={(id) => {
            setLanguage(id);
            updateLanguage(id);
          }}
        />
      </div>
    </div>
  );
}

/** Whether a streaming answer keeps its newest lines in view. */
export function AutoScrollToggle() {
  const [autoScroll, setAutoScroll] = useState(() => getResponseSettings().autoScroll);
  const label = `Toggle to ${autoScroll ? 'disable' : 'enable'} auto-scroll`;
  return (
    <div className="devices-responses__block">
      <Header
        isMainTitle
        title="Auto-Scroll Behavior"
        description="Control whether responses automatically scroll to the bottom. This setting applies immediately and controls whether responses automatically scroll to the latest content as it streams"
      />
      <div className="dashboard-row">
        <div>
          <p className="devices-autoscroll__label">{autoScroll ? 'Auto-Scroll Enabled' : 'Auto-Scroll Disabled'}</p>
          <p className="devices-block__description">
            {autoScroll
              ? 'Responses will automatically scroll to the bottom as they arrive'
              : 'Responses will stay at your current scroll position'}
          </p>
        </div>
        <Switch
          checked={autoScroll}
          title={label}
          aria-label={label}
          onCheckedChange={(on) => {
            setAutoScroll(on);
            updateAutoScroll(on);
          }}
        />
      </div>
    </div>
  );
}

/** The response page: answer length, language and auto-scroll. */
export default function Responses() {
  return (
    <PageLayout title="Response Settings" description="Customize how AI generates and displays responses">
      <div className="dashboard-stack">
        <SettingsSection>
          <ResponseLength />
        </SettingsSection>
        <SettingsSection>
          <LanguageSelector />
        </SettingsSection>
        <SettingsSection>
          <AutoScrollToggle />
        </SettingsSection>
      </div>
    </PageLayout>
  );
}
