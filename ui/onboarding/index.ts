export { Onboarding, type OnboardingProps } from './Onboarding';
export { buildStepSequence, describeStt, ONBOARDING_INDUSTRIES, ONBOARDING_ROLES, OPTIONS, type StepId } from './steps';
