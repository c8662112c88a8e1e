/**
 * The overlay's surfaces follow the transparency setting: the more
 * transparent, the closer each surface's opacity gets to a small floor, and
 * the less it blurs what lies behind.
 */

/** Transparency 0–100 as a fraction. */
export function clampTransparency(transparency: number): number {
  const t = Number.isFinite(transparency) ? transparency : 0;
  return Math.min(100, Math.max(0, t)) / 100;
}

export interface OverlaySurfaces {
  panel: string;
  muted: string;
  answer: string;
}

export function overlaySurfaces(transparency: number, dark: boolean): OverlaySurfaces {
  const a = clampTransparency(transparency);
  const base = dark ? 0.78 : 0.85;
  const floor = dark ? 0.04 : 0.06;
  const p = base * (1 - a) + floor * a;
  const m = 0.88 * p + 0.12 * floor;
  const n = 0.76 * p + 0.24 * floor;
  const f = (x: number) => x.toFixed(3);
  return dark
    ? { panel: `rgba(18, 18, 18, ${f(p)})`, muted: `rgba(28, 28, 28, ${f(m)})`, answer: `rgba(22, 22, 22, ${f(n)})` }
    : {
        panel: `rgba(255, 255, 255, ${f(p)})`,
        muted: `rgba(248, 248, 248, ${f(m)})`,
        answer: `rgba(252, 252, 252, ${f(n)})`,
      };
}

/** "none", or a blur of 6 px scaled down by transparency and rounded (halves up). */
export function overlayBlurCSSValue(transparency: number): string {
  // The tiny bias keeps values like 4.5 from rounding down through float error.
  const r = Math.floor(6 * (1 - clampTransparency(transparency)) + 0.5 + 1e-9);
  return r === 0 ? 'none' : `blur(${r}px)`;
}

/** Writes the surfaces for the root's current theme class onto the root. */
export function applyOverlaySurfaces(transparency: number, root: HTMLElement = document.documentElement): void {
  const s = overlaySurfaces(transparency, root.classList.contains('dark'));
  root.style.setProperty('--hv-overlay-panel-bg', s.panel);
  root.style.setProperty('--hv-overlay-muted-bg', s.muted);
  root.style.setProperty('--hv-overlay-answer-bg', s.answer);
  const blur = overlayBlurCSSValue(transparency);
  root.style.setProperty('--hv-overlay-blur', blur);
  root.style.setProperty('--backdrop-blur', blur);
}
