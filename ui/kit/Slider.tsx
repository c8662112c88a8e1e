import type { InputHTMLAttributes } from 'react';
import { cn } from './cn';
import './Slider.css';

export interface SliderProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'type' | 'value' | 'onChange' | 'min' | 'max' | 'step'
> {
  value: number;
  min: number;
  max: number;
  step?: number;
  onValueChange: (value: number) => void;
}

/** A horizontal range slider; its track is filled up to the value. */
export function Slider({ value, min, max, step = 1, onValueChange, className, style, ...props }: SliderProps) {
  const filled = max > min ? ((Math.min(max, Math.max(min, value)) - min) / (max - min)) * 100 : 0;
  return (
    <input
      type="range"
      className={cn('hv-slider', className)}
      min={min}
      max={max}
      step={step}
      value={value}
      style={{ ...style, ['--hv-slider-fill' as string]: `${filled}%` }}
      onChange={(event) => onValueChange(Number(event.currentTarget.value))}
      {...props}
    />
  );
}
