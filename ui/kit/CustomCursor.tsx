import { MousePointer2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

/**
 * A drawn pointer that follows the mouse, for when the system pointer is
 * hidden. It shows on the first movement, hides when the mouse leaves the
 * document and stops following when the window loses focus.
 */
export function CustomCursor() {
  const ref = useRef<HTMLDivElement>(null);
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    let frame: number | null = null;
    let position: { x: number; y: number } | null = null;
    let following = true;

    const apply = () => {
      frame = null;
      if (position !== null && ref.current !== null) {
        ref.current.style.transform = `translate(${position.x}px, ${position.y}px)`;
      }
    };
    const onMove = (event: MouseEvent) => {
      if (!following) return;
      position = { x: event.clientX, y: event.clientY };
      setVisible(true);
      frame ??= requestAnimationFrame(apply);
    };
    const onLeave = () => setVisible(false);
    const onBlur = () => {
      following = false;
    };
    const onFocus = () => {
      following = true;
    };

    document.addEventListener('mousemove', onMove);
    document.documentElement.addEventListener('mouseleave', onLeave);
    window.addEventListener('blur', onBlur);
    window.addEventListener('focus', onFocus);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      document.removeEventListener('mousemove', onMove);
      document.documentElement.removeEventListener('mouseleave', onLeave);
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('focus', onFocus);
    };
  }, []);

  return (
    <div ref={ref} className="hv-custom-cursor" style={{ opacity: visible ? 1 : 0 }} aria-hidden="true">
      <MousePointer2 size={20} />
    </div>
  );
}
