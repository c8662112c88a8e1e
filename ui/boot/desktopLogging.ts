import { listen } from '../bridge';

interface LogRecord {
  level: number | string;
  message: string;
}

// Colour and other terminal control sequences, which the console cannot show.
// eslint-disable-next-line no-control-regex
const ESCAPES = /\u001b\[[0-9;?]*[ -/]*[@-~]|\u001b[@-_]|[\u0000-\u0008\u000b-\u001f\u007f]/g;

function write(record: LogRecord): void {
  const message = String(record.message ?? '').replace(ESCAPES, '');
  switch (record.level) {
    case 1:
    case 'trace':
      console.log(message);
      break;
    case 2:
    case 'debug':
      console.debug(message);
      break;
    case 4:
    case 'warn':
      console.warn(message);
      break;
    case 5:
    case 'error':
      console.error(message);
      break;
    default:
      console.info(message);
  }
}

let attachment: Promise<void> | null = null;

/**
 * Mirrors the back end's log records into this page's console. The program
 * writes its log to a file only today, so nothing arrives yet.
 */
export function initDesktopLogging(): Promise<void> {
  attachment ??= listen<LogRecord>('log://log', (event) => write(event.payload)).then(
    () => undefined,
    (error: unknown) => console.debug('Desktop log attach failed:', error),
  );
  return attachment;
}
