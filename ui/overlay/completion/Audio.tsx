import { Info, Loader2, Mic } from 'lucide-react';
import { lazy, Suspense } from 'react';
import { cn, Popover, PopoverContent, PopoverTrigger } from '../../kit';
import type { ProviderSelection } from '../../settings/providers';
import type { AutoSpeechVADProps, MicrophoneChoice } from './AutoSpeechVAD';
import { isVoiceInputAvailable } from './voice';
import './completion.css';

// The detector and its runtime load with the first use of voice input, not
// with the overlay.
const AutoSpeechVAD = lazy(() => import('./AutoSpeechVAD'));

export interface AudioProps {
  micOpen: boolean;
  setMicOpen: (open: boolean) => void;
  enableVAD: boolean;
  setEnableVAD: (on: boolean) => void;
  submit: AutoSpeechVADProps['submit'];
  setState: AutoSpeechVADProps['setState'];
  halvoreApiEnabled: boolean;
  selectedSttProvider: ProviderSelection | null | undefined;
  /** The chosen microphone (the application's selected input device). */
  microphone: MicrophoneChoice;
  className?: string;
}

/** Voice input inside the question field. */
export function Audio({
  micOpen,
  setMicOpen,
  enableVAD,
  setEnableVAD,
  submit,
  setState,
  halvoreApiEnabled,
  selectedSttProvider,
  microphone,
  className,
}: AudioProps) {
  const available = isVoiceInputAvailable({ halvoreApiEnabled, selectedSttProvider });

  if (available && enableVAD) {
    return (
      <Suspense
        fallback={
          <button type="button" aria-label="Voice input" className={cn('hv-overlay__input-mic', className)} disabled>
            <Loader2 className="hv-spinner" />
          </button>
        }
      >
        <AutoSpeechVAD
          key={microphone.id}
          submit={submit}
          setState={setState}
          enableVAD={enableVAD}
          setEnableVAD={setEnableVAD}
          microphone={microphone}
          selectedSttProvider={selectedSttProvider}
        />
      </Suspense>
    );
  }

  if (available) {
    return (
      <button
        type="button"
        aria-label="Voice input"
        title="Start voice input"
        className={cn('hv-overlay__input-mic', className)}
        onClick={() => setEnableVAD(true)}
      >
        <Mic />
      </button>
    );
  }

  return (
    <Popover open={micOpen} onOpenChange={setMicOpen}>
      <PopoverTrigger asChild>
        <button
          type="button"
          aria-label="Voice input"
          title="Configure speech provider to enable voice input"
          className={cn('hv-overlay__input-mic', className)}
        >
          <Mic />
        </button>
      </PopoverTrigger>
      <PopoverContent side="bottom" align="end" sideOffset={8} className="hv-completion-provider-notice">
        <p className="hv-completion-provider-notice__heading">Speech Provider Configuration Required</p>
        <p className="hv-completion-provider-notice__info">
          <Info aria-hidden="true" />
          PROVIDER IS MISSING
        </p>
        <p className="hv-completion-provider-notice__text">
          Please go to settings and configure your speech provider to enable voice input.
        </p>
      </PopoverContent>
    </Popover>
  );
}
