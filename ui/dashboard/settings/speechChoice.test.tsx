import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ProviderSelection } from '../../settings/providers';
import { SttProviderSettings } from './SttProviderSettings';
import { currentSttId, currentSttLocale, selectionForEngine, selectionForLocale, showsLocalePicker } from './speechChoice';

const sel = (provider: string, variables: Record<string, string> = {}): ProviderSelection => ({ provider, variables });

describe('engine record rules', () => {
  it.each([
    ['empty record reads as auto', sel(''), 'auto', 'auto'],
    ['provider is trimmed', sel('  halvore-cloud '), 'halvore-cloud', 'auto'],
    ['empty locale reads as auto', sel('windows-speech', { locale: '' }), 'windows-speech', 'auto'],
    ['locale is kept', sel('auto', { locale: 'fr-FR' }), 'auto', 'fr-FR'],
    ['no record at all', null, 'auto', 'auto'],
  ])('%s', (_name, record, id, locale) => {
    expect(currentSttId(record)).toBe(id);
    expect(currentSttLocale(record)).toBe(locale);
  });

  it.each([
    ['a cloud engine takes no variables', 'halvore-cloud', sel('auto', { locale: 'de-DE' }), {}],
    ['the turbo engine takes no variables', 'halvore-cloud-turbo', sel('auto'), {}],
    ['auto after a cloud engine gets locale auto', 'auto', sel('halvore-cloud'), { locale: 'auto' }],
    ['auto keeps the chosen locale', 'auto', sel('windows-speech', { locale: 'ja-JP' }), { locale: 'ja-JP' }],
    ['windows speech with no record', 'windows-speech', null, { locale: 'auto' }],
  ])('%s', (_name, id, current, variables) => {
    expect(selectionForEngine(id, current)).toEqual({ provider: id, variables });
  });

  it('a locale choice keeps the other variables and sets the current id; nothing without a record', () => {
    expect(selectionForLocale(sel(' ', { locale: 'en-US', extra: 'x' }), 'fr-FR')).toEqual({
      provider: 'auto',
      variables: { locale: 'fr-FR', extra: 'x' },
    });
    expect(selectionForLocale(null, 'fr-FR')).toBeNull();
  });

  it.each([
    ['windows-speech', 'linux', true],
    ['auto', 'windows', true],
    ['auto', 'linux', false],
    ['auto', 'macos', false],
    ['halvore-cloud', 'windows', false],
  ] as const)('language picker for %s on %s: %s', (id, platform, shown) => {
    expect(showsLocalePicker(id, platform)).toBe(shown);
  });
});

describe('SttProviderSettings', () => {
  it('on Linux names the engine auto stands for and offers no language', async () => {
    render(<SttProviderSettings selectedSttProvider={sel('')} onSetSelectedSttProvider={vi.fn()} platform="linux" />);
    expect(screen.getByRole('combobox')).toHaveTextContent('Automatic (recommended)');
    expect(screen.getByText(/Uses on-device speech when your OS/)).toBeInTheDocument();
    expect(await screen.findByTestId('stt-auto-note')).toHaveTextContent(
      'Automatic mode will use Durar Izeri STT for your current language and platform.',
    );
    expect(screen.queryByText('Recognition language')).toBeNull();
  });

  it('a chosen cloud engine shows its description and no automatic note', () => {
    render(
      <SttProviderSettings
        selectedSttProvider={sel('halvore-cloud')}
        onSetSelectedSttProvider={vi.fn()}
        platform="linux"
      />,
    );
    expect(screen.getByRole('combobox')).toHaveTextContent('Halvore Cloud');
    expect(screen.getByText(/Managed CPU cloud transcription/)).toBeInTheDocument();
    expect(screen.queryByTestId('stt-auto-note')).toBeNull();
  });

  it('auto on Windows shows the language picker with the built-in list and the resolved engine', async () => {
    render(
      <SttProviderSettings
        selectedSttProvider={sel('auto', { locale: 'fr-FR' })}
        onSetSelectedSttProvider={vi.fn()}
        platform="windows"
      />,
    );
    expect(screen.getByText('Recognition language')).toBeInTheDocument();
    expect(await screen.findByTestId('stt-auto-note')).toHaveTextContent('Windows Speech (on-device)');
    const [, locale] = screen.getAllByRole('combobox');
    expect(locale).toHaveTextContent('French (France) (fr-FR)');
  });
});
