import * as SelectPrimitive from '@radix-ui/react-select';
import { Check, ChevronDown } from 'lucide-react';
import type { ReactNode } from 'react';
import { cn } from './cn';

export interface IconSelectChoice {
  value: string;
  /** What the entry shows, icons included. */
  label: ReactNode;
  disabled?: boolean;
  /** A remark beside the entry, not part of its value's text. */
  note?: ReactNode;
}

export interface IconSelectProps {
  /** The accessible name of the list. */
  label: string;
  value: string;
  onChange: (value: string) => void;
  choices: readonly IconSelectChoice[];
  /** The closed list's face; the chosen entry's label (or the placeholder) when absent. */
  face?: ReactNode;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
}

/** A drop-down list whose face and entries may carry icons. */
export function IconSelect({
  label,
  value,
  onChange,
  choices,
  face,
  placeholder,
  disabled = false,
  className,
}: IconSelectProps) {
  return (
    <SelectPrimitive.Root value={value} onValueChange={onChange} disabled={disabled}>
      <SelectPrimitive.Trigger className={cn('hv-select__trigger', 'hv-icon-select', className)} aria-label={label}>
        {face === undefined ? (
          <SelectPrimitive.Value placeholder={placeholder} />
        ) : (
          <span className="hv-icon-select__face">{face}</span>
        )}
        <SelectPrimitive.Icon>
          <ChevronDown size={16} />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content className="hv-select__content" position="popper" sideOffset={4}>
          <SelectPrimitive.Viewport className="hv-select__viewport">
            {choices.map((choice) => (
              <SelectPrimitive.Item
                key={choice.value}
                value={choice.value}
                disabled={choice.disabled}
                className="hv-select__item"
              >
                <SelectPrimitive.ItemText>
                  <span className="hv-icon-select__label">{choice.label}</span>
                </SelectPrimitive.ItemText>
                {choice.note !== undefined && <span className="hv-icon-select__note">{choice.note}</span>}
                <SelectPrimitive.ItemIndicator>
                  <Check size={14} />
                </SelectPrimitive.ItemIndicator>
              </SelectPrimitive.Item>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}
