import { act, render } from '@testing-library/react';
import type { Config, Driver } from 'driver.js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DASHBOARD_TOUR_STEPS, OVERLAY_TOUR_STEPS, startHalvoreTour, startOverlayTour, type TourFactory } from './tours';
import { TourMount, useOverlayTour, WINDOW_SETTLE_QUIET_MS } from './useTour';

vi.mock('driver.js', async (importOriginal) => {
  const real = await importOriginal<typeof import('driver.js')>();
  return { ...real, driver: vi.fn(real.driver) };
});

const { driver } = await import('driver.js');

/** A tour factory that records its options and the tour it hands out. */
function fakeFactory() {
  const made: { config: Config; tour: Driver }[] = [];
  const factory: TourFactory = (config) => {
    const tour = { drive: vi.fn(), destroy: vi.fn() } as unknown as Driver;
    made.push({ config, tour });
    return tour;
  };
  return { made, factory };
}

function OverlayTourHost() {
  return <output data-testid="overlay-tour">{String(useOverlayTour())}</output>;
}

describe('when a tour starts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.mocked(driver).mockImplementation(() => ({ drive: vi.fn(), destroy: vi.fn() }) as unknown as Driver);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.mocked(driver).mockReset();
  });

  it.each([
    // onboarded flag, dashboard tour key, overlay tour key, dashboard starts, overlay starts
    [null, null, null, false, false],
    ['true', null, null, true, true],
    ['1', null, null, false, false],
    ['true', '1', null, false, true],
    ['true', null, '1', true, false],
    ['true', 'true', 'true', true, true],
    [null, '1', '1', false, false],
  ])('onboarded %s, tour keys %s / %s', (onboarded, tourKey, overlayKey, dashboardStarts, overlayStarts) => {
    const set = (key: string, value: string | null) => value !== null && localStorage.setItem(key, value);
    set('halvore_onboarded', onboarded);
    set('halvore_tour_completed', tourKey);
    set('halvore_overlay_tour_completed', overlayKey);

    render(<TourMount />);
    vi.advanceTimersByTime(799);
    expect(driver).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(vi.mocked(driver).mock.calls.length).toBe(dashboardStarts ? 1 : 0);

    vi.mocked(driver).mockClear();
    render(<OverlayTourHost />);
    vi.advanceTimersByTime(1199);
    expect(driver).not.toHaveBeenCalled();
    // Then the window takes its size for the tour before the tour component starts.
    vi.advanceTimersByTime(1 + WINDOW_SETTLE_QUIET_MS);
    expect(vi.mocked(driver).mock.calls.length).toBe(overlayStarts ? 1 : 0);
  });

  it('does not start when the mount is left before the delay', () => {
    localStorage.setItem('halvore_onboarded', 'true');
    const dashboard = render(<TourMount />);
    const overlay = render(<OverlayTourHost />);
    vi.advanceTimersByTime(700);
    dashboard.unmount();
    overlay.unmount();
    vi.advanceTimersByTime(5000);
    expect(driver).not.toHaveBeenCalled();
  });

  it('the overlay tour runs (the window grows) first, starts once the window keeps its size, and ends', () => {
    localStorage.setItem('halvore_onboarded', 'true');
    const view = render(<OverlayTourHost />);
    expect(view.getByTestId('overlay-tour')).toHaveTextContent('false');
    act(() => vi.advanceTimersByTime(1200));
    expect(view.getByTestId('overlay-tour')).toHaveTextContent('true');
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(WINDOW_SETTLE_QUIET_MS - 10);
      window.dispatchEvent(new Event('resize'));
    }
    expect(driver).not.toHaveBeenCalled();
    vi.advanceTimersByTime(WINDOW_SETTLE_QUIET_MS);
    expect(driver).toHaveBeenCalledTimes(1);
    const config = vi.mocked(driver).mock.calls[0]![0]!;
    act(() => config.onDestroyed!(undefined, {}, { config, state: {}, driver: {} as Driver, index: 0 }));
    expect(view.getByTestId('overlay-tour')).toHaveTextContent('false');
  });
});

describe('the tours', () => {
  it.each([
    ['dashboard', startHalvoreTour, 'halvore_tour_completed', DASHBOARD_TOUR_STEPS],
    ['overlay', startOverlayTour, 'halvore_overlay_tour_completed', OVERLAY_TOUR_STEPS],
  ] as const)('the %s tour starts at its first step and any end marks it completed first', (_, start, key, steps) => {
    const { made, factory } = fakeFactory();
    start(factory);
    const { config, tour } = made[0]!;
    expect(config.steps).toEqual(steps);
    expect(tour.drive).toHaveBeenCalledWith(0);

    let keyWhenDestroyed: string | null = null;
    vi.mocked(tour.destroy).mockImplementation(() => {
      keyWhenDestroyed = localStorage.getItem(key);
    });
    config.onDestroyStarted!(undefined, {}, { config, state: {}, driver: tour, index: 0 });
    expect(keyWhenDestroyed).toBe('1');
  });

  it('sets the options of each tour', () => {
    const { made, factory } = fakeFactory();
    startHalvoreTour(factory);
    startOverlayTour(factory);
    const pick = ({
      showProgress,
      overlayColor,
      smoothScroll,
      stagePadding,
      stageRadius,
      allowClose,
      popoverClass,
    }: Config) => ({
      showProgress,
      overlayColor,
      smoothScroll,
      stagePadding,
      stageRadius,
      allowClose,
      popoverClass,
    });
    expect(made.map(({ config }) => pick(config))).toEqual([
      {
        showProgress: true,
        overlayColor: 'rgba(0,0,0,0.55)',
        smoothScroll: true,
        stagePadding: 6,
        stageRadius: 8,
        allowClose: true,
        popoverClass: 'hv-tour-popover',
      },
      {
        showProgress: false,
        overlayColor: 'rgba(0,0,0,0.6)',
        smoothScroll: false,
        stagePadding: 8,
        stageRadius: 10,
        allowClose: true,
        popoverClass: 'hv-tour-popover',
      },
    ]);
  });

  it('with the real tour component, closing at the first step ends the tour and remembers it', () => {
    const tour = startHalvoreTour();
    const popover = document.querySelector('.driver-popover.hv-tour-popover');
    expect(popover?.querySelector('.driver-popover-title')?.textContent).toBe('Welcome to Halvore');
    expect(popover?.querySelector('.driver-popover-progress-text')?.textContent).toBe('1 of 5');
    (popover?.querySelector('.driver-popover-close-btn') as HTMLButtonElement).click();
    expect(localStorage.getItem('halvore_tour_completed')).toBe('1');
    expect(tour.isActive()).toBe(false);
    expect(document.querySelector('.driver-popover')).toBeNull();
  });
});
