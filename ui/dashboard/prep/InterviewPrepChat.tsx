import { ArrowLeft, ArrowRight, CheckCircle2, Loader2, MessageSquare, Save, Send, Sparkles } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button, Card, cn, Markdown, Textarea } from '../../kit';
import { STEP_ORDER, useInterviewPrepAgent, type InterviewPrepAgent } from '../../prep/agent';
import { MaterialsPanel } from './MaterialsPanel';
import { PrepLanding } from './PrepLanding';
import { PrepResearchProgress } from './PrepResearchProgress';
import { STEPS, type MaterialsMode } from './steps';
import { TypingDots } from './TypingDots';
import './prep.css';

type AgentProps = { agent: InterviewPrepAgent };

function Header({ agent }: AgentProps) {
  const { step, loading } = agent;
  const at = STEP_ORDER.indexOf(step);
  return (
    <div className="prep-header">
      <div className="prep-header__nav">
        {(
          [
            ['Go back', ArrowLeft, agent.canGoBack, agent.goBack],
            ['Go forward', ArrowRight, agent.canGoForward, agent.goForward],
          ] as const
        ).map(([label, Icon, allowed, move]) => (
          <Button
            key={label}
            variant="ghost"
            size="icon"
            title={label}
            aria-label={label}
            disabled={!allowed || loading}
            onClick={move}
          >
            <Icon />
          </Button>
        ))}
        <Sparkles className={cn('prep-header__spark', loading && 'prep-header__spark--busy')} aria-hidden="true" />
        <span className="prep-header__title">Interview prep</span>
      </div>
      <ol className="prep-pills" aria-label="Steps">
        {STEPS.map(({ id, label }, index) => (
          <li
            key={id}
            className={cn(
              'prep-pill',
              index === at && 'prep-pill--current',
              index < at && 'prep-pill--past',
              index > at && 'prep-pill--later',
            )}
            aria-current={index === at ? 'step' : undefined}
          >
            {label}
          </li>
        ))}
      </ol>
    </div>
  );
}

function MessageList({ agent }: AgentProps) {
  const { messages, loading, step } = agent;
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = list.current;
    element?.scrollTo?.({ top: element.scrollHeight, behavior: 'smooth' });
  }, [messages, loading, step]);

  return (
    <div className="prep-messages" ref={list} aria-label="Conversation">
      {messages.map((message, index) => (
        <div key={index} className={cn('prep-message', `prep-message--${message.role}`)}>
          {message.content}
        </div>
      ))}
      {loading && step !== 'research' && step !== 'review' && (
        <div className="prep-thinking">
          <TypingDots />
          Thinking…
        </div>
      )}
    </div>
  );
}

function Preview({ agent }: AgentProps) {
  const refining = agent.loading && agent.step === 'refine';
  return (
    <div className="prep-preview" aria-label="Prep preview">
      {refining && (
        <div className="prep-preview__updating" role="status">
          <Loader2 className="hv-spinner" aria-hidden="true" />
          Updating prep…
        </div>
      )}
      <Markdown className={cn('prep-preview__document', refining && 'prep-preview__document--dim')}>
        {agent.previewMarkdown}
      </Markdown>
    </div>
  );
}

function ReviewActions({ agent }: AgentProps) {
  const saving = agent.loading;
  return (
    <div className="prep-review">
      {saving && (
        <p className="prep-review__saving" role="status">
          <Loader2 className="hv-spinner" aria-hidden="true" />
          Saving profile and indexing prep…
        </p>
      )}
      <div className="prep-review__buttons">
        <Button variant="outline" disabled={saving} onClick={() => agent.setStep('refine')}>
          <MessageSquare aria-hidden="true" />
          Refine with chat
        </Button>
        <Button disabled={saving} onClick={() => void agent.saveProfile()}>
          <Save aria-hidden="true" />
          {saving ? 'Saving…' : 'Save as Interview Prep'}
        </Button>
      </div>
    </div>
  );
}

function DoneBanner() {
  return (
    <div className="prep-done" role="status">
      <CheckCircle2 aria-hidden="true" />
      Active profile ready for live overlay
    </div>
  );
}

function ChatInput({ agent }: AgentProps) {
  const { input, loading } = agent;
  return (
    <div className="prep-chat-input">
      <Textarea
        rows={2}
        placeholder="What should I change?"
        value={input}
        onChange={(event) => agent.setInput(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault();
            void agent.sendRefine();
          }
        }}
      />
      <Button disabled={input.trim() === '' || loading} onClick={() => void agent.sendRefine()}>
        {loading ? <Loader2 className="hv-spinner" aria-hidden="true" /> : <Send aria-hidden="true" />}
        Send
      </Button>
    </div>
  );
}

/** The prep agent on screen: the landing choice first, then the guided panel of its steps. */
export function InterviewPrepChat() {
  const agent = useInterviewPrepAgent();
  const [mode, setMode] = useState<MaterialsMode>('agent');
  const { step, loading, previewMarkdown, error } = agent;

  if (step === 'intent') return <PrepLanding agent={agent} onPickMode={setMode} />;

  const showPreview = (step === 'review' || step === 'refine') && previewMarkdown.trim() !== '';
  return (
    <div className="prep-panel" data-step={step}>
      <Header agent={agent} />
      <Card className="prep-panel__card">
        <MessageList agent={agent} />
        {step === 'materials' && <MaterialsPanel agent={agent} initialMode={mode} />}
        {step === 'research' && loading && <PrepResearchProgress />}
        {showPreview && <Preview agent={agent} />}
        {step === 'review' && <ReviewActions agent={agent} />}
        {step === 'done' && <DoneBanner />}
      </Card>
      {step === 'refine' && <ChatInput agent={agent} />}
      {error !== null && (
        <p className="prep-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
