import { Headphones, Mic, RefreshCw, type LucideIcon } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getInputDevices, getOutputDevices, type AudioDevice } from '../../bridge';
import { Button, cn, IconSelect } from '../../kit';
import {
  rebuildSelectedAudioDevices,
  storeSelectedAudioDevices,
  type SelectedAudioDevices,
} from '../../settings/audioDevices';

type Kind = 'input' | 'output';

/** How long the note after a device change stays. */
export const DEVICE_CHANGED_NOTE_MS = 3_000;

export interface AudioDeviceSettings {
  selectedAudioDevices: SelectedAudioDevices;
  setSelectedAudioDevices: (devices: SelectedAudioDevices) => void;
}

interface KindTexts {
  icon: LucideIcon;
  title: string;
  description: string;
  loading: string;
  none: string;
  refresh: string;
  changed: string;
  empty: string;
  emptyHint: string;
  tip: string;
}

const TEXTS: Record<Kind, KindTexts> = {
  input: {
    icon: Mic,
    title: 'Microphone',
    description:
      "Select your microphone for voice input and speech-to-text. If issues occur, adjust your system's default microphone in OS settings.",
    loading: 'Loading microphones...',
    none: 'No microphones found',
    refresh: 'Refresh microphone list',
    changed: '✓ Microphone changed successfully!',
    empty: '⚠️ Click the refresh button to load your microphone devices.',
    emptyHint: "If this doesn't work, try changing your default microphone in your system settings.",
    tip: ' When you select a microphone, the app will immediately switch to that device. You can verify by hovering over the microphone button in the main interface - it will show the active device name.',
  },
  output: {
    icon: Headphones,
    title: 'System Audio',
    description:
      'Select the output device to capture system sounds and application audio. If issues occur, set the correct default output in OS settings.',
    loading: 'Loading output devices...',
    none: 'No output devices found',
    refresh: 'Refresh output device list',
    changed: '✓ Output device changed successfully!',
    empty: '⚠️ Click the refresh button to load your system audio devices.',
    emptyHint: "If this doesn't work, try changing your default system audio output in your system settings.",
    tip: ' System audio capture allows you to record audio playing through your speakers or headphones. This is useful for capturing conversation audio or system sounds along with your voice.',
  },
};

function withDefault(device: AudioDevice): string {
  return device.is_default ? `${device.name} (Default)` : device.name;
}

interface DeviceBlockProps {
  kind: Kind;
  devices: AudioDevice[];
  selected: { id: string; name: string };
  loading: boolean;
  changed: boolean;
  onChoose: (kind: Kind, id: string) => void;
  onRefresh: () => void;
}

function DeviceBlock({ kind, devices, selected, loading, changed, onChoose, onRefresh }: DeviceBlockProps) {
  const t = TEXTS[kind];
  const Icon = t.icon;
  const current = devices.find((d) => d.id === selected.id);
  const face = loading ? t.loading : devices.length === 0 ? t.none : current ? withDefault(current) : selected.name;
  return (
    <div className="devices-block" data-kind={kind}>
      <div className="devices-block__header">
        <h3 className="devices-block__title">{t.title}</h3>
        <p className="devices-block__description">{t.description}</p>
      </div>
      <div className="devices-block__row">
        <IconSelect
          label={t.title}
          className="devices-select"
          value={current ? current.id : ''}
          onChange={(id) => onChoose(kind, id)}
          disabled={loading || devices.length === 0}
          face={
            <>
              <Icon size={16} aria-hidden />
              <span className="devices-select__name">{face}</span>
            </>
          }
          choices={devices.map((d) => ({
            value: d.id,
            label: (
              <>
                <Icon size={14} aria-hidden />
                {withDefault(d)}
              </>
            ),
          }))}
        />
        <Button
          variant="outline"
          size="icon"
          title={t.refresh}
          aria-label={t.refresh}
          disabled={loading}
          onClick={onRefresh}
        >
          <RefreshCw className={cn(loading && 'hv-spinner')} />
        </Button>
      </div>
      {changed && (
        <p className="devices-note devices-note--ok" role="status">
          <strong>{t.changed}</strong>
          <br />
          Using: {selected.name || 'Unknown device'}
        </p>
      )}
      {devices.length === 0 && !loading && (
        <p className="devices-note devices-note--warn">
          <strong>{t.empty}</strong> {t.emptyHint}
        </p>
      )}
      <p className="devices-tip">
        💡 <strong>Tip:</strong>
        {t.tip}
      </p>
    </div>
  );
}

/** The microphone and output device choice, with the sound server's lists. */
export function AudioSelection({ selectedAudioDevices, setSelectedAudioDevices }: AudioDeviceSettings) {
  // The first load starts with the page, so the empty-list notes never flash.
  const [loading, setLoading] = useState(true);
  const [changed, setChanged] = useState<Record<Kind, boolean>>({ input: false, output: false });
  const [devices, setDevices] = useState<Record<Kind, AudioDevice[]>>({ input: [], output: [] });
  // The load reads the selection as it is when the lists arrive, and the
  // page's load runs once per visit whatever the caller passes.
  const selectedRef = useRef(selectedAudioDevices);
  const setterRef = useRef(setSelectedAudioDevices);
  useEffect(() => {
    selectedRef.current = selectedAudioDevices;
    setterRef.current = setSelectedAudioDevices;
  }, [selectedAudioDevices, setSelectedAudioDevices]);
  const timers = useRef<Partial<Record<Kind, ReturnType<typeof setTimeout>>>>({});
  const mounted = useRef(true);

  const apply = useCallback((next: SelectedAudioDevices) => {
    selectedRef.current = next;
    setterRef.current(next);
    storeSelectedAudioDevices(next);
  }, []);

  /** Reads both lists; the caller has set the loading flag. */
  const fetchLists = useCallback(async () => {
    try {
      const [input, output] = await Promise.all([getInputDevices(), getOutputDevices()]);
      if (!mounted.current) return;
      const lists = {
        input: input.map(({ id, name, is_default }) => ({ id, name, is_default })),
        output: output.map(({ id, name, is_default }) => ({ id, name, is_default })),
      };
      setDevices(lists);
      const rebuilt = rebuildSelectedAudioDevices(selectedRef.current, lists.input, lists.output);
      if (rebuilt !== null) apply(rebuilt);
    } catch (error) {
      console.error('Error loading audio devices:', error);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [apply]);

  useEffect(() => {
    mounted.current = true;
    const start = () => void fetchLists();
    start();
    const pending = timers.current;
    return () => {
      mounted.current = false;
      for (const timer of Object.values(pending)) clearTimeout(timer);
    };
  }, [fetchLists]);

  const choose = (kind: Kind, id: string) => {
    const device = devices[kind].find((d) => d.id === id);
    if (device === undefined) return;
    apply({ ...selectedAudioDevices, [kind]: { id: device.id, name: device.name } });
    setChanged((c) => ({ ...c, [kind]: true }));
    // The note goes three seconds after the first change; later changes do not extend it.
    if (timers.current[kind] === undefined) {
      timers.current[kind] = setTimeout(() => {
        delete timers.current[kind];
        setChanged((c) => ({ ...c, [kind]: false }));
      }, DEVICE_CHANGED_NOTE_MS);
    }
  };

  const refresh = () => {
    setLoading(true);
    void fetchLists();
  };
  return (
    <div id="audio" className="devices-selection">
      {(['input', 'output'] as const).map((kind) => (
        <DeviceBlock
          key={kind}
          kind={kind}
          devices={devices[kind]}
          selected={selectedAudioDevices[kind] ?? { id: '', name: '' }}
          loading={loading}
          changed={changed[kind]}
          onChoose={choose}
          onRefresh={refresh}
        />
      ))}
    </div>
  );
}
