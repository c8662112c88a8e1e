import { cn } from '../../kit';

/** Three dots pulsing one after another. */
export function TypingDots({ className }: { className?: string }) {
  return (
    <span className={cn('prep-typing-dots', className)} aria-hidden="true">
      {[0, 150, 300].map((delay) => (
        <span key={delay} className="prep-typing-dots__dot" style={{ animationDelay: `${delay}ms` }} />
      ))}
    </span>
  );
}
