import { Check } from 'lucide-react';
import { useEffect, useState } from 'react';
import { cn } from '../../kit';
import { RESEARCH_STEPS } from './steps';
import { TypingDots } from './TypingDots';
import './prep.css';

const FIRST_DONE_MS = 600;
const NEXT_STAGE_MS = 450;
const STAGE_DONE_MS = 1400;

interface Progress {
  current: number;
  /** The last completed stage, -1 for none. */
  completed: number;
}

const START: Progress = { current: 0, completed: -1 };

/**
 * The research's progress as an animation of its four stages. It runs on its
 * own timers: the service reports no progress.
 */
export function PrepResearchProgress({ active = true }: { active?: boolean }) {
  const [progress, setProgress] = useState<Progress>(START);
  const [wasActive, setWasActive] = useState(active);
  if (active !== wasActive) {
    setWasActive(active);
    if (active) setProgress(START);
  }

  useEffect(() => {
    if (!active) return;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const at = (ms: number, change: Partial<Progress>) =>
      timers.push(setTimeout(() => setProgress((p) => ({ ...p, ...change })), ms));
    let elapsed = FIRST_DONE_MS;
    at(elapsed, { completed: 0 });
    for (let stage = 1; stage < RESEARCH_STEPS.length; stage += 1) {
      elapsed += NEXT_STAGE_MS;
      at(elapsed, { current: stage });
      elapsed += STAGE_DONE_MS;
      at(elapsed, { completed: stage });
    }
    return () => timers.forEach(clearTimeout);
  }, [active]);

  return (
    <section className="prep-progress" aria-live="polite" aria-busy={active} aria-label="Research agent">
      <h3 className="prep-progress__title">Research agent</h3>
      <ol className="prep-progress__list">
        {RESEARCH_STEPS.map((label, index) => {
          const done = index <= progress.completed;
          const current = index === progress.current;
          return (
            <li
              key={label}
              className={cn(
                'prep-progress__stage',
                current && 'prep-progress__stage--current',
                done && 'prep-progress__stage--done',
                !done && !current && index > progress.current && 'prep-progress__stage--pending',
              )}
              data-state={current ? 'current' : done ? 'done' : 'pending'}
            >
              <span className="prep-progress__badge">{done ? <Check aria-label="Done" /> : <span>{index + 1}</span>}</span>
              <span className="prep-progress__label">{label}</span>
              {current && <TypingDots />}
            </li>
          );
        })}
      </ol>
    </section>
  );
}
