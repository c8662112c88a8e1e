import { Loader2 } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { buildNativeSttLocaleSelectOptions, getNativeSttFallbackLocales } from '../../interview/speech';
import { listNativeSttLocales } from '../../interview/transcription';
import { Header, Selection } from '../../kit';
import type { NativeSttLocale } from '../../bridge';

export interface WindowsSttLocalePickerProps {
  /** A locale tag or "auto". */
  selectedLocale: string;
  onChange: (locale: string) => void;
}

/** The recognition language of the on-device engine: the built-in list until the system's arrives. */
export function WindowsSttLocalePicker({ selectedLocale, onChange }: WindowsSttLocalePickerProps) {
  const [locales, setLocales] = useState<readonly NativeSttLocale[]>(getNativeSttFallbackLocales);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let active = true;
    listNativeSttLocales()
      .then((list) => {
        if (active && list.length > 0) setLocales(list);
      })
      .catch(() => undefined)
      .finally(() => {
        if (active) setLoading(false);
      });
    return () => {
      active = false;
    };
  }, []);

  const options = useMemo(() => buildNativeSttLocaleSelectOptions(locales), [locales]);

  return (
    <div className="settings-stt__locale">
      <Header
        title="Recognition language"
        description="Choose the locale for Windows Speech. The matching language model may download on first use."
      />
      {loading && (
        <p className="settings-stt__refreshing">
          <Loader2 size={12} className="hv-spinner" /> Refreshing locale list from your OS…
        </p>
      )}
      <Selection
        selected={selectedLocale}
        onChange={onChange}
        options={options}
        placeholder="Choose recognition language"
      />
    </div>
  );
}
