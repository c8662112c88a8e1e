import { useRef, useState, type ChangeEvent, type DragEvent, type KeyboardEvent } from 'react';

/**
 * A file drop zone that is also a button: a click, or Enter or Space while it
 * has focus, opens the file chooser; dropping hands over the first file. The
 * chooser forgets each pick, so the same file can be picked again.
 * Spread `zone` on the zone's element and `chooser` on its hidden file input.
 */
export function useFileDrop(onFile: (file: File | undefined) => void, disabled = false) {
  const input = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);
  const open = () => {
    if (!disabled) input.current?.click();
  };
  const zone = {
    role: 'button',
    tabIndex: disabled ? -1 : 0,
    'aria-disabled': disabled,
    onClick: open,
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        open();
      }
    },
    onDragOver: (event: DragEvent) => {
      event.preventDefault();
      if (!disabled) setDragging(true);
    },
    onDragLeave: () => setDragging(false),
    onDrop: (event: DragEvent) => {
      event.preventDefault();
      setDragging(false);
      if (!disabled) onFile(event.dataTransfer.files[0]);
    },
  };
  const chooser = {
    ref: input,
    type: 'file',
    hidden: true,
    disabled,
    onChange: (event: ChangeEvent<HTMLInputElement>) => {
      const file = event.target.files?.[0];
      event.target.value = '';
      onFile(file);
    },
  };
  return { dragging, zone, chooser };
}
