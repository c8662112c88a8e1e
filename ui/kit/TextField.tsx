import type { ComponentProps, TextareaHTMLAttributes } from 'react';
import { bindOverlayKeyboardFocusHandlers } from './keyboardFocus';
import { cn } from './cn';

// Typing help of the webview would show suggestions over a live interview and
// change what the user types into prompts.
const NO_TYPING_HELP = {
  autoComplete: 'off',
  autoCorrect: 'off',
  autoCapitalize: 'off',
  spellCheck: false,
} as const;

export function Input({ className, onFocus, onPointerDown, onBlur, ...props }: ComponentProps<'input'>) {
  const handlers = bindOverlayKeyboardFocusHandlers<HTMLInputElement>({ onFocus, onPointerDown, onBlur });
  return <input data-slot="input" className={cn('hv-input', className)} {...NO_TYPING_HELP} {...props} {...handlers} />;
}

export function Textarea({
  className,
  onFocus,
  onPointerDown,
  onBlur,
  ...props
}: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  const handlers = bindOverlayKeyboardFocusHandlers<HTMLTextAreaElement>({ onFocus, onPointerDown, onBlur });
  return (
    <textarea data-slot="textarea" className={cn('hv-textarea', className)} {...NO_TYPING_HELP} {...props} {...handlers} />
  );
}
