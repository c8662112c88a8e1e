import * as SelectPrimitive from '@radix-ui/react-select';
import { Check, ChevronDown, Hand, MousePointer2, TextCursor } from 'lucide-react';
import type { ReactNode } from 'react';
import { Header } from '../../kit';
import type { CursorType } from '../../settings/customizable';
import { getPlatform } from '../../settings/platform';

export interface CursorSettings {
  customizable: { cursor?: { type: CursorType } };
  setCursorType: (type: CursorType) => void;
}

const ICON = 14;

const CHOICES: { value: CursorType; label: ReactNode }[] = [
  {
    value: 'invisible',
    label: (
      <>
        Invisible (<MousePointer2 size={ICON} aria-hidden />)
      </>
    ),
  },
  {
    value: 'default',
    label: (
      <>
        Default (<MousePointer2 size={ICON} aria-hidden />)
      </>
    ),
  },
  {
    value: 'auto',
    label: (
      <>
        Auto (<MousePointer2 size={ICON} aria-hidden />
        <TextCursor size={ICON} aria-hidden />
        <Hand size={ICON} aria-hidden />)
      </>
    ),
  },
];

/** The pointer setting of the overlay. */
export function CursorSelection({ customizable, setCursorType }: CursorSettings) {
  const linux = getPlatform() === 'linux';
  return (
    <div className="shortcuts-cursor">
      <Header title="Cursor" description="Control halvore cursor visibility" />
      <SelectPrimitive.Root
        value={customizable.cursor?.type ?? ''}
        onValueChange={(value) => setCursorType(value as CursorType)}
      >
        <SelectPrimitive.Trigger className="hv-select__trigger shortcuts-cursor__trigger" aria-label="Cursor">
          <SelectPrimitive.Value placeholder="Select a cursor type" />
          <SelectPrimitive.Icon>
            <ChevronDown size={16} />
          </SelectPrimitive.Icon>
        </SelectPrimitive.Trigger>
        <SelectPrimitive.Portal>
          <SelectPrimitive.Content className="hv-select__content" position="popper" sideOffset={4}>
            <SelectPrimitive.Viewport className="hv-select__viewport">
              {CHOICES.map(({ value, label }) => {
                const unsupported = linux && value === 'invisible';
                return (
                  <SelectPrimitive.Item
                    key={value}
                    value={value}
                    disabled={unsupported}
                    className="hv-select__item shortcuts-cursor__item"
                  >
                    <SelectPrimitive.ItemText>
                      <span className="shortcuts-cursor__label">{label}</span>
                    </SelectPrimitive.ItemText>
                    {unsupported && <span className="shortcuts-cursor__note">Not supported on Linux</span>}
                    <SelectPrimitive.ItemIndicator>
                      <Check size={14} />
                    </SelectPrimitive.ItemIndicator>
                  </SelectPrimitive.Item>
                );
              })}
            </SelectPrimitive.Viewport>
          </SelectPrimitive.Content>
        </SelectPrimitive.Portal>
      </SelectPrimitive.Root>
    </div>
  );
}
