import { Info, Mic } from 'lucide-react';
import { Button, cn, Popover, PopoverContent, PopoverTrigger } from '../kit';
import { isVoiceInputAvailable, type VoiceInputSettings } from '../overlay/completion/voice';
import './chat.css';

export interface ChatAudioProps extends VoiceInputSettings {
  micOpen: boolean;
  setMicOpen: (open: boolean) => void;
  isRecording: boolean;
  setIsRecording: (recording: boolean) => void;
  disabled?: boolean;
}

/** Voice input of the conversation view: starts dictation, or says that a speech provider is missing. */
export function ChatAudio({
  micOpen,
  setMicOpen,
  isRecording,
  setIsRecording,
  disabled = false,
  halvoreApiEnabled,
  selectedSttProvider,
}: ChatAudioProps) {
  const ready = isVoiceInputAvailable({ halvoreApiEnabled, selectedSttProvider });
  return (
    <Popover open={!ready && micOpen} onOpenChange={setMicOpen}>
      <PopoverTrigger asChild>
        <Button
          variant="outline"
          size="icon"
          title={isRecording ? 'Recording...' : 'Voice input'}
          aria-label="Voice input"
          aria-pressed={isRecording}
          disabled={disabled}
          className={cn('hv-chat-button', isRecording && 'hv-chat-button--recording')}
          onClick={(event) => {
            // Ready, the button records; else the popover's own toggle opens the notice.
            if (!ready) return;
            event.preventDefault();
            setIsRecording(!isRecording);
          }}
        >
          <Mic />
        </Button>
      </PopoverTrigger>
      <PopoverContent side="top" align="start" sideOffset={8} className="hv-chat-notice">
        <p className="hv-chat-notice__heading">Speech Provider Required</p>
        <p className="hv-chat-notice__info">
          <Info aria-hidden="true" />
          Provider not configured
        </p>
        <p className="hv-chat-notice__text">Configure a speech provider in settings to enable voice input.</p>
      </PopoverContent>
    </Popover>
  );
}
