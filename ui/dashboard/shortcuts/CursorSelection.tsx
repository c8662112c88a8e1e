import { Hand, MousePointer2, TextCursor } from 'lucide-react';
import type { ReactNode } from 'react';
import { Header, IconSelect } from '../../kit';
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
      <IconSelect
        label="Cursor"
        className="shortcuts-cursor__trigger"
        value={customizable.cursor?.type ?? ''}
        placeholder="Select a cursor type"
        onChange={(value) => setCursorType(value as CursorType)}
        choices={CHOICES.map(({ value, label }) => {
          const unsupported = linux && value === 'invisible';
          return { value, label, disabled: unsupported, note: unsupported ? 'Not supported on Linux' : undefined };
        })}
      />
    </div>
  );
}
