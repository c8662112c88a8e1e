/**
 * The one-time setup wizard of the dashboard window: one card, one step at a
 * time. The sequence is worked out again after every "Next" from what the
 * steps stored, so a choice shapes the steps after it.
 */
import { useCallback, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { APP_NAME } from '../kit/brand';
import { getInterviewType, getUseCase } from '../prep';
import type { ProviderSelection } from '../settings/providers';
import { getPlatform, type Platform } from '../settings/platform';
import { InterviewPrepStep } from './InterviewPrepStep';
import {
  DoneStep,
  InterviewTypeStep,
  MicrophoneStep,
  ProfileStep,
  SttStep,
  UseCaseStep,
  WelcomeStep,
} from './OnboardingSteps';
import { buildStepSequence, markOnboarded, positionAfterNext, stepAt, type StepId } from './steps';
import './onboarding.css';

function currentSequence(platform: Platform): StepId[] {
  return buildStepSequence(platform, getUseCase(), getInterviewType());
}

export interface OnboardingProps {
  /** The window's selected speech engine, which the speech step names. */
  selectedSttProvider: ProviderSelection;
}

export function Onboarding({ selectedSttProvider }: OnboardingProps) {
  const navigate = useNavigate();
  const platform = getPlatform();
  const [position, setPosition] = useState(0);
  const [sequence, setSequence] = useState(() => currentSequence(platform));

  const finish = useCallback(
    (path = '/dashboard') => {
      markOnboarded();
      void navigate(path, { replace: true });
    },
    [navigate],
  );

  const onNext = useCallback(() => {
    const next = positionAfterNext(position, sequence);
    if (next === null) {
      finish();
      return;
    }
    setPosition(next);
    // Read again now: the step has just stored its choice.
    setSequence(currentSequence(platform));
  }, [position, sequence, finish, platform]);

  const onSkip = useCallback(() => finish(), [finish]);

  const step = stepAt(sequence, position);
  const steps: Record<StepId, () => ReactNode> = {
    welcome: () => <WelcomeStep onNext={onNext} onSkip={onSkip} />,
    useCase: () => <UseCaseStep onNext={onNext} onSkip={onSkip} />,
    interviewType: () => <InterviewTypeStep onNext={onNext} onSkip={onSkip} />,
    interviewPrep: () => <InterviewPrepStep onNext={onNext} onSkip={onSkip} />,
    profile: () => <ProfileStep onNext={onNext} onSkip={onSkip} />,
    microphone: () => <MicrophoneStep onNext={onNext} onSkip={onSkip} />,
    // The system asks for screen recording only on macOS, where this program does not run.
    screen: () => null,
    stt: () => (
      // "Change" ends the onboarding first: an unfinished one would bring the window straight back here.
      <SttStep
        providerId={selectedSttProvider.provider}
        onNext={onNext}
        onSkip={onSkip}
        onChange={() => finish('/account')}
      />
    ),
    done: () => <DoneStep platform={platform} onFinish={() => finish()} />,
  };

  return (
    <div className="hv-shell onboarding" data-testid="onboarding">
      <section className="hv-frosted-card onboarding__card" aria-labelledby="onboarding-step-heading">
        <header className="onboarding__header">
          <span className="onboarding__brand">{APP_NAME}</span>
          <span className="onboarding__count" data-testid="onboarding-step-count">
            Step {position + 1} of {sequence.length}
          </span>
        </header>
        <div className="onboarding__step" data-step={step}>
          {steps[step]()}
        </div>
      </section>
    </div>
  );
}

export default Onboarding;
