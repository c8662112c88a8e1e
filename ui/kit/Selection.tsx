import * as SelectPrimitive from '@radix-ui/react-select';
import { Check, ChevronDown, Loader2 } from 'lucide-react';

export interface SelectOption {
  value: string;
  label?: string;
  isCustom?: boolean;
}

export interface SanitizedOption {
  value: string;
  label: string;
  isCustom: boolean;
}

/** Values trimmed; options with an empty or repeated value dropped (the first kept); a missing label becomes the value. */
export function sanitizeSelectOptions(options: readonly SelectOption[]): SanitizedOption[] {
  const seen = new Set<string>();
  const out: SanitizedOption[] = [];
  for (const option of options) {
    const value = typeof option?.value === 'string' ? option.value.trim() : '';
    if (value === '' || seen.has(value)) continue;
    seen.add(value);
    const label = typeof option.label === 'string' && option.label !== '' ? option.label : value;
    out.push({ value, label, isCustom: option.isCustom === true });
  }
  return out;
}

/** The trimmed selection when it is one of the options, else none (the placeholder shows). */
export function coerceSelectValue(selected: string | null | undefined, options: readonly SanitizedOption[]) {
  const value = typeof selected === 'string' ? selected.trim() : '';
  return options.some((o) => o.value === value) ? value : undefined;
}

export interface SelectionProps {
  selected?: string | null;
  onChange: (value: string) => void;
  options: readonly SelectOption[];
  placeholder?: string;
  isLoading?: boolean;
  disabled?: boolean;
}

function Item({ option }: { option: SanitizedOption }) {
  return (
    <SelectPrimitive.Item data-slot="select-item" className="hv-select__item" value={option.value}>
      <SelectPrimitive.ItemText>{option.label}</SelectPrimitive.ItemText>
      <SelectPrimitive.ItemIndicator>
        <Check size={14} />
      </SelectPrimitive.ItemIndicator>
    </SelectPrimitive.Item>
  );
}

export function Selection({
  selected,
  onChange,
  options,
  placeholder,
  isLoading = false,
  disabled = false,
}: SelectionProps) {
  const clean = sanitizeSelectOptions(options);
  const value = coerceSelectValue(selected, clean);
  const custom = clean.filter((o) => o.isCustom);
  const others = clean.filter((o) => !o.isCustom);
  return (
    <SelectPrimitive.Root value={value ?? ''} onValueChange={onChange} disabled={disabled || isLoading}>
      <SelectPrimitive.Trigger data-slot="select-trigger" className="hv-select__trigger">
        {isLoading ? (
          <span className="hv-select__loading">
            Loading... <Loader2 size={14} className="hv-spinner" />
          </span>
        ) : (
          <SelectPrimitive.Value data-slot="select-value" placeholder={placeholder} />
        )}
        <SelectPrimitive.Icon>
          <ChevronDown size={16} />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content data-slot="select-content" className="hv-select__content" position="popper" sideOffset={4}>
          <SelectPrimitive.Viewport className="hv-select__viewport">
            {custom.length > 0 && (
              <SelectPrimitive.Group>
                <SelectPrimitive.Label className="hv-select__label">Custom AI Providers</SelectPrimitive.Label>
                {custom.map((o) => (
                  <Item key={o.value} option={o} />
                ))}
              </SelectPrimitive.Group>
            )}
            {others.map((o) => (
              <Item key={o.value} option={o} />
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}
