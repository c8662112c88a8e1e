/**
 * Day grouping and the date texts of the chat pages. Local time, English
 * names whatever the desktop's language: "Tue, Dec 15" and "09:05 PM".
 */
import type { ChatMessage, Conversation } from '../../stores/conversations';

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** The local calendar day of an instant, "YYYY-MM-DD". */
export function dayKey(epochMs: number): string {
  const d = new Date(epochMs);
  return `${d.getFullYear()}-${twoDigits(d.getMonth() + 1)}-${twoDigits(d.getDate())}`;
}

/** "Tue, Dec 15" of a local day key. */
export function formatDayKey(key: string): string {
  const [year = 1970, month = 1, day = 1] = key.split('-').map(Number);
  const d = new Date(year, month - 1, day);
  return `${WEEKDAYS[d.getDay()]}, ${MONTHS[d.getMonth()]} ${d.getDate()}`;
}

/** "Tue, Dec 15" of an instant, in local time. */
export function formatDay(epochMs: number): string {
  return formatDayKey(dayKey(epochMs));
}

/** "09:05 PM" of an instant, in local time. */
export function formatTime(epochMs: number): string {
  const d = new Date(epochMs);
  const hours = d.getHours();
  return `${twoDigits(hours % 12 === 0 ? 12 : hours % 12)}:${twoDigits(d.getMinutes())} ${hours < 12 ? 'AM' : 'PM'}`;
}

export interface DayGroup {
  /** The local day, "YYYY-MM-DD". */
  day: string;
  conversations: Conversation[];
}

/**
 * The conversations by the local day of their last update, newest day
 * first, each day keeping the list's order. With a search text, only the
 * days where some title contains it (letter case ignored) remain, each with
 * all of its conversations.
 */
export function groupByDay(conversations: readonly Conversation[], search = ''): DayGroup[] {
  const byDay = new Map<string, Conversation[]>();
  for (const conversation of conversations) {
    const day = dayKey(conversation.updatedAt);
    const list = byDay.get(day);
    if (list === undefined) byDay.set(day, [conversation]);
    else list.push(conversation);
  }
  const needle = search.toLowerCase();
  return [...byDay.entries()]
    .sort(([a], [b]) => (a < b ? 1 : a > b ? -1 : 0))
    .filter(([, list]) => needle === '' || list.some((c) => c.title.toLowerCase().includes(needle)))
    .map(([day, list]) => ({ day, conversations: list }));
}

/** Whether a day badge goes before the message at `index`: the first, and each on another local day than the one before. */
export function startsNewDay(messages: readonly ChatMessage[], index: number): boolean {
  const message = messages[index];
  const before = messages[index - 1];
  if (message === undefined || before === undefined) return true;
  return dayKey(message.timestamp) !== dayKey(before.timestamp);
}
