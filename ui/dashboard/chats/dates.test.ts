import { afterAll, describe, expect, it } from 'vitest';
import { exportFileName, type ChatMessage, type Conversation } from '../../stores/conversations';
import { dayKey, formatDay, formatTime, groupByDay, startsNewDay } from './dates';

// A zone east of UTC by more than half a day: a UTC midnight is the middle of
// the local day, so any slip into UTC days shows.
// Set before any date below is made: the cases are built as the file loads.
const savedZone = process.env.TZ;
process.env.TZ = 'Pacific/Auckland';
afterAll(() => {
  if (savedZone === undefined) delete process.env.TZ;
  else process.env.TZ = savedZone;
});

/** An instant given in local wall-clock time (December 2026). */
const local = (day: number, hours: number, minutes = 0) => new Date(2026, 11, day, hours, minutes).getTime();

function conv(id: string, title: string, updatedAt: number): Conversation {
  return { id, title, messages: [], createdAt: updatedAt, updatedAt };
}

const titles = (groups: ReturnType<typeof groupByDay>) => groups.map((g) => [g.day, g.conversations.map((c) => c.title)]);

describe('days and times in local time', () => {
  it('runs in the zone the test set', () => {
    expect(new Date(Date.UTC(2026, 11, 15, 12)).getHours()).toBe(1);
  });

  it.each([
    // Auckland is UTC+13 in December: 11:30 UTC is 00:30 the next local day.
    [Date.UTC(2026, 11, 15, 11, 30), '2026-12-16', 'Wed, Dec 16', '12:30 AM'],
    [Date.UTC(2026, 11, 15, 10, 59), '2026-12-15', 'Tue, Dec 15', '11:59 PM'],
    [local(15, 21, 5), '2026-12-15', 'Tue, Dec 15', '09:05 PM'],
    [local(1, 12, 0), '2026-12-01', 'Tue, Dec 1', '12:00 PM'],
    [local(1, 9, 7), '2026-12-01', 'Tue, Dec 1', '09:07 AM'],
  ])('%i is day %s, "%s", "%s"', (instant, key, day, time) => {
    expect([dayKey(instant), formatDay(instant), formatTime(instant)]).toEqual([key, day, time]);
  });
});

describe('grouping the chats list by day', () => {
  const list = [
    conv('a', 'System design', local(16, 18)),
    conv('b', 'Salary talk', local(16, 9)),
    conv('c', 'Salary talk again', local(15, 23, 59)),
    conv('d', 'Behavioural', local(15, 0, 0)),
  ];

  it('puts the newest day first and keeps the list order within a day', () => {
    expect(titles(groupByDay(list))).toEqual([
      ['2026-12-16', ['System design', 'Salary talk']],
      ['2026-12-15', ['Salary talk again', 'Behavioural']],
    ]);
  });

  it('orders days by date even when the list is not newest first', () => {
    const days = groupByDay([
      conv('x', 'Old', local(2, 10)),
      conv('y', 'New', local(20, 10)),
      conv('z', 'Mid', local(9, 10)),
    ]);
    expect(days.map((g) => g.day)).toEqual(['2026-12-20', '2026-12-09', '2026-12-02']);
  });

  it.each([
    ['sys', [['2026-12-16', ['System design', 'Salary talk']]]],
    ['SYS', [['2026-12-16', ['System design', 'Salary talk']]]],
    ['again', [['2026-12-15', ['Salary talk again', 'Behavioural']]]],
    [
      'salary',
      [
        ['2026-12-16', ['System design', 'Salary talk']],
        ['2026-12-15', ['Salary talk again', 'Behavioural']],
      ],
    ],
    ['nothing like it', []],
  ])('searching "%s" keeps whole days that hold a matching title', (search, expected) => {
    expect(titles(groupByDay(list, search))).toEqual(expected);
  });
});

describe('day badges between messages', () => {
  const message = (id: string, timestamp: number): ChatMessage => ({ id, role: 'user', content: id, timestamp });

  it('marks the first message and the first of each new local day', () => {
    const messages = [
      message('m1', local(15, 23, 50)),
      message('m2', local(15, 23, 59)),
      message('m3', local(16, 0, 1)),
      message('m4', local(16, 8)),
    ];
    expect(messages.map((_, i) => startsNewDay(messages, i))).toEqual([true, false, true, false]);
  });
});

describe('the export file name', () => {
  it.each([
    ['../../etc/passwd', '______etc_passwd.md'],
    ['a/b\\c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_.md'],
    ['.hidden', '_hidden.md'],
    ['Ünïcode 面接', '_n_code___.md'],
    ['Q&A: Design round #2', 'q_a__design_roun.md'],
  ])('%j is saved as %j', (title, name) => {
    const fileName = exportFileName(title);
    expect(fileName).toBe(name);
    expect(fileName).toMatch(/^[a-z0-9_]{1,16}\.md$/);
  });
});
