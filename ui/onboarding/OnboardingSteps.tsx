/** The onboarding's steps other than the interview prep. */
import { Check, Mic, Sparkles, X, type LucideIcon } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { Button, Selection } from '../kit';
import { APP_NAME, APP_TAGLINE } from '../kit/brand';
import { cn } from '../kit/cn';
import { ensureMicrophoneAccess } from '../permissions';
import {
  getInterviewType,
  getUseCase,
  INTERVIEW_TYPE_OPTIONS,
  setInterviewType,
  setUseCase,
  type InterviewType,
  type UseCase,
} from '../prep';
import type { Platform } from '../settings/platform';
import {
  describeStt,
  getOnboardingProfile,
  ONBOARDING_INDUSTRIES,
  ONBOARDING_ROLES,
  OPTIONS,
  saveOnboardingProfile,
  shortcutHints,
} from './steps';

export interface StepProps {
  onNext: () => void;
  onSkip: () => void;
}

interface StepFrameProps {
  icon?: LucideIcon;
  heading: string;
  text?: ReactNode;
  children?: ReactNode;
  actions: ReactNode;
}

/** Icon, heading, text, the step's own content and its buttons. */
export function StepFrame({ icon: Icon, heading, text, children, actions }: StepFrameProps) {
  return (
    <>
      {Icon && (
        <span className="onboarding__icon" aria-hidden="true">
          <Icon size={22} />
        </span>
      )}
      <h2 id="onboarding-step-heading" className="onboarding__heading">
        {heading}
      </h2>
      {text}
      {children}
      <div className="onboarding__actions">{actions}</div>
    </>
  );
}

export function SkipButton({ onSkip, label }: { onSkip: () => void; label?: string }) {
  return (
    <Button variant="ghost" onClick={onSkip} aria-label={label}>
      Skip
    </Button>
  );
}

export function WelcomeStep({ onNext, onSkip }: StepProps) {
  return (
    <StepFrame
      icon={Sparkles}
      heading={`Welcome to ${APP_NAME}`}
      text={
        <>
          <p className="onboarding__text">{APP_TAGLINE}</p>
          <p className="onboarding__text">Get started in 60 seconds.</p>
        </>
      }
      actions={
        <>
          <SkipButton onSkip={onSkip} label="Skip onboarding" />
          <Button onClick={onNext} aria-label="Next">
            Get started
          </Button>
        </>
      }
    />
  );
}

interface ChoiceProps {
  title: string;
  description: string;
  icon: LucideIcon;
  chosen: boolean;
  onChoose: () => void;
}

function Choice({ title, description, icon: Icon, chosen, onChoose }: ChoiceProps) {
  return (
    <button
      type="button"
      className={cn('hv-list-card onboarding__choice', chosen && 'hv-list-card--selected')}
      aria-pressed={chosen}
      onClick={onChoose}
    >
      <Icon size={18} className="onboarding__choice-icon" aria-hidden="true" />
      <span className="onboarding__choice-body">
        <span className="onboarding__choice-title">{title}</span>
        <span className="onboarding__choice-desc">{description}</span>
      </span>
      {chosen && <Check size={16} className="onboarding__choice-check" aria-hidden="true" />}
    </button>
  );
}

function NextButton({ onClick, disabled }: { onClick: () => void; disabled?: boolean }) {
  return (
    <Button onClick={onClick} disabled={disabled}>
      Next
    </Button>
  );
}

interface ChoiceStepProps<T extends string> extends StepProps {
  heading: string;
  text: string;
  options: readonly (Omit<ChoiceProps, 'chosen' | 'onChoose'> & { id: T })[];
  /** The stored choice, preselected. */
  stored: () => T | null;
  store: (choice: T) => void;
  scroll?: boolean;
}

/** One card to choose among several; "Next" stores the choice and is enabled once there is one. */
function ChoiceStep<T extends string>({
  heading,
  text,
  options,
  stored,
  store,
  scroll,
  onNext,
  onSkip,
}: ChoiceStepProps<T>) {
  const [chosen, setChosen] = useState<T | null>(stored);
  return (
    <StepFrame
      heading={heading}
      text={<p className="onboarding__text">{text}</p>}
      actions={
        <>
          <SkipButton onSkip={onSkip} />
          <NextButton
            disabled={chosen === null}
            onClick={() => {
              if (chosen === null) return;
              store(chosen);
              onNext();
            }}
          />
        </>
      }
    >
      <div className={cn('onboarding__choices', scroll && 'onboarding__choices--scroll')}>
        {options.map((option) => (
          <Choice key={option.id} {...option} chosen={chosen === option.id} onChoose={() => setChosen(option.id)} />
        ))}
      </div>
    </StepFrame>
  );
}

export function UseCaseStep(props: StepProps) {
  return (
    <ChoiceStep<UseCase>
      {...props}
      heading={`What are you using ${APP_NAME} for?`}
      text="We'll tailor setup. You can change this later."
      options={OPTIONS}
      stored={getUseCase}
      store={setUseCase}
    />
  );
}

export function InterviewTypeStep(props: StepProps) {
  return (
    <ChoiceStep<InterviewType>
      {...props}
      heading="What kind of interview?"
      text="Choose the format so we can tailor research and prep for your overlay."
      options={INTERVIEW_TYPE_OPTIONS}
      stored={getInterviewType}
      store={setInterviewType}
      scroll
    />
  );
}

function Field({ name, label, children }: { name: string; label: string; children: ReactNode }) {
  return (
    <div className="onboarding__field" data-field={name} role="group" aria-labelledby={`onboarding-${name}`}>
      <span id={`onboarding-${name}`} className="onboarding__label">
        {label}
      </span>
      {children}
    </div>
  );
}

const asOptions = (values: readonly string[]) => values.map((value) => ({ value }));

export function ProfileStep({ onNext, onSkip }: StepProps) {
  const [profile, setProfile] = useState(getOnboardingProfile);
  return (
    <StepFrame
      heading="Tell us about you"
      text={<p className="onboarding__text">We tailor prompts to your role. Skip anytime — nothing leaves your device.</p>}
      actions={
        <>
          <SkipButton onSkip={onSkip} />
          <NextButton
            onClick={() => {
              saveOnboardingProfile(profile);
              onNext();
            }}
          />
        </>
      }
    >
      <Field name="role" label="Role">
        <Selection
          selected={profile.role}
          onChange={(role) => setProfile((p) => ({ ...p, role }))}
          options={asOptions(ONBOARDING_ROLES)}
          placeholder="Select your role"
        />
      </Field>
      <Field name="industry" label="Industry">
        <Selection
          selected={profile.industry}
          onChange={(industry) => setProfile((p) => ({ ...p, industry }))}
          options={asOptions(ONBOARDING_INDUSTRIES)}
          placeholder="Select your industry"
        />
      </Field>
    </StepFrame>
  );
}

export type PermissionState = 'idle' | 'checking' | 'granted' | 'denied';

const PERMISSION_BUTTON: Record<PermissionState, string> = {
  idle: 'Grant microphone access',
  checking: 'Requesting…',
  granted: 'Check again',
  denied: 'Grant microphone access',
};

export function MicrophoneStep({ onNext, onSkip }: StepProps) {
  const [state, setState] = useState<PermissionState>('idle');
  const request = async () => {
    setState('checking');
    try {
      const granted = await ensureMicrophoneAccess({ openSettingsIfDenied: true, verifyStream: false });
      setState(granted ? 'granted' : 'denied');
    } catch (error) {
      console.warn('Microphone permission request failed:', error);
      setState('denied');
    }
  };
  const answered = state === 'granted' || state === 'denied';
  return (
    <StepFrame
      icon={Mic}
      heading="Microphone access"
      text={
        <p className="onboarding__text">
          Required so the app can hear your voice. Audio stays local until you send a transcription.
        </p>
      }
      actions={
        <>
          <SkipButton onSkip={onSkip} />
          <Button
            variant={state === 'granted' ? 'secondary' : 'default'}
            disabled={state === 'checking'}
            onClick={() => void request()}
          >
            {PERMISSION_BUTTON[state]}
          </Button>
          {answered && <NextButton onClick={onNext} />}
        </>
      }
    >
      {answered && (
        <p className="onboarding__status" data-state={state} role="status">
          {state === 'granted' ? <Check size={16} aria-hidden="true" /> : <X size={16} aria-hidden="true" />}
          {state === 'granted' ? 'Granted' : 'Denied — open System Settings to enable it.'}
        </p>
      )}
    </StepFrame>
  );
}

export function SttStep({
  providerId,
  onNext,
  onSkip,
  onChange,
}: StepProps & { providerId: string; onChange: () => void }) {
  return (
    <StepFrame
      heading="Speech-to-text"
      text={
        <p className="onboarding__text">
          We pick the fastest option for your Mac or PC. Change anytime in Account or Audio settings.
        </p>
      }
      actions={
        <>
          <SkipButton onSkip={onSkip} />
          <Button variant="outline" onClick={onChange}>
            Change
          </Button>
          <NextButton onClick={onNext} />
        </>
      }
    >
      <p className="hv-callout onboarding__engine" data-testid="onboarding-stt-engine">
        {describeStt(providerId)}
      </p>
    </StepFrame>
  );
}

export function DoneStep({ platform, onFinish }: { platform: Platform; onFinish: () => void }) {
  return (
    <StepFrame
      icon={Check}
      heading="You're all set"
      text={
        <p className="onboarding__text">
          Keep these shortcuts handy — {APP_NAME} stays invisible to screen share and recording while it works.
        </p>
      }
      actions={<Button onClick={onFinish}>Open Dashboard</Button>}
    >
      <ul className="onboarding__shortcuts">
        {shortcutHints(platform).map(({ label, keys }) => (
          <li key={label}>
            <span>{label}</span>
            <kbd className="onboarding__kbd">{keys}</kbd>
          </li>
        ))}
      </ul>
    </StepFrame>
  );
}
