import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createConversation, getConversationById, type Conversation } from '../../stores/conversations';
import { installBackendStandIn, type BackendStandIn } from '../../testing/backend';
import { fakeShellDownloads } from '../../testing/downloads';
import Chats from './Chats';
import View, { type ConversationViewEnvironment } from './View';

let backend: BackendStandIn;

beforeEach(() => {
  backend = installBackendStandIn();
  for (const level of ['error', 'warn', 'info', 'debug', 'log'] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
  // The view scrolls its end marker into view; the test DOM has no layout.
  Element.prototype.scrollIntoView = vi.fn();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const environment: ConversationViewEnvironment = {
  systemPrompt: '',
  screenshotConfiguration: { mode: 'manual', autoPrompt: '', enabled: true },
  setScreenshotConfiguration: () => undefined,
  selectedSttProvider: { provider: '', variables: {} },
  allSttProviders: [],
  selectedAudioDevices: { input: { id: '', name: '' }, output: { id: '', name: '' } },
  supportsImages: true,
  halvoreApiEnabled: true,
};

/** A local wall-clock instant in December 2026. */
const local = (day: number, hours: number, minutes = 0) => new Date(2026, 11, day, hours, minutes).getTime();

function conversation(id: string, title: string, updatedAt: number, times: number[] = [updatedAt]): Conversation {
  return {
    id,
    title,
    createdAt: times[0] ?? updatedAt,
    updatedAt,
    messages: times.map((timestamp, i) => ({
      id: `msg_${id}_${i}`,
      role: i % 2 === 0 ? 'user' : 'assistant',
      content: i % 2 === 0 ? `Question ${i}` : `Answer ${i}`,
      timestamp,
    })),
  };
}

function Where() {
  return <span data-testid="where">{useLocation().pathname}</span>;
}

function renderAt(...entries: string[]) {
  return render(
    <MemoryRouter initialEntries={entries} initialIndex={entries.length - 1}>
      <Routes>
        <Route path="/chats" element={<Chats />} />
        <Route path="/chats/view/:conversationId" element={<View environment={environment} />} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
}

const where = () => screen.getByTestId('where').textContent;

describe('the chats list', () => {
  it('says there is nothing when no conversation is stored', async () => {
    renderAt('/chats');
    expect(await screen.findByText('No conversations found')).toBeInTheDocument();
    expect(screen.getByText('Start a new conversation to get started')).toBeInTheDocument();
    expect(screen.queryByPlaceholderText('Search conversations...')).toBeNull();
  });

  // The schema moves a conversation's update time to its newest message, so the fixtures agree with it.
  it('lists days newest first with counts and times, filters whole days, and opens a conversation', async () => {
    await createConversation(conversation('c1', 'Salary talk', local(16, 9, 5)));
    await createConversation(conversation('c2', 'System design', local(16, 21, 30), [local(16, 21), local(16, 21, 30)]));
    await createConversation(conversation('c3', 'Salary talk again', local(15, 14)));
    renderAt('/chats');

    await screen.findByText('System design');
    const days = () => screen.queryAllByRole('region').map((day) => day.getAttribute('aria-label'));
    expect(days()).toEqual(['Wed, Dec 16', 'Tue, Dec 15']);
    const first = within(screen.getByRole('region', { name: 'Wed, Dec 16' }));
    expect(first.getAllByRole('link').map((card) => card.textContent)).toEqual([
      'System design2 messages09:30 PM',
      'Salary talk1 messages09:05 AM',
    ]);

    fireEvent.change(screen.getByPlaceholderText('Search conversations...'), { target: { value: 'SYS' } });
    expect(days()).toEqual(['Wed, Dec 16']);
    expect(screen.getByText('Salary talk')).toBeInTheDocument();

    fireEvent.click(screen.getByText('System design'));
    expect(where()).toBe('/chats/view/c2');
  });
});

describe('the conversation view', () => {
  it('shows the conversation with a day badge at each new local day', async () => {
    await createConversation(
      conversation('c1', 'Late night round', local(16, 0, 10), [local(15, 23, 50), local(15, 23, 51), local(16, 0, 10)]),
    );
    renderAt('/chats', '/chats/view/c1');

    expect(await screen.findByRole('heading', { name: 'Late night round' })).toBeInTheDocument();
    expect(screen.getByText('3 messages in this conversation')).toBeInTheDocument();
    const view = document.querySelector('.chats-view__messages') as HTMLElement;
    const sequence = [...view.children].map((row) =>
      row.classList.contains('chats-view__day') ? `[${row.textContent}]` : row.getAttribute('data-role'),
    );
    expect(sequence).toEqual(['[Tue, Dec 15]', 'user', 'assistant', '[Wed, Dec 16]', 'user']);
    expect(within(view).getByText('11:50 PM')).toBeInTheDocument();
  });

  it('for an unknown id shows an empty header and no messages, downloads nothing and still hands the id to the overlay', async () => {
    const downloads = fakeShellDownloads(backend);
    renderAt('/chats', '/chats/view/conv_missing');

    expect(await screen.findByText('No messages found')).toBeInTheDocument();
    expect(screen.getByRole('heading').textContent).toBe('');
    expect(document.querySelector('.hv-header__description')?.textContent ?? '').toBe('');

    fireEvent.click(screen.getByTitle('Download conversation as markdown'));
    await act(() => Promise.resolve());
    expect(downloads.offered).toEqual([]);
    expect(screen.queryByText('Downloaded')).toBeNull();

    fireEvent.click(screen.getByTitle('Open this conversation in overlay'));
    expect(JSON.parse(localStorage.getItem('halvore-conversation-selected') ?? 'null')).toMatchObject({
      id: 'conv_missing',
    });
  });

  it('"Open in Overlay" writes a new record on each click, after the button comes back', async () => {
    await createConversation(conversation('c1', 'Arrays', local(16, 9)));
    renderAt('/chats/view/c1');
    const button = await screen.findByTitle('Open this conversation in overlay');

    fireEvent.click(button);
    const first = localStorage.getItem('halvore-conversation-selected');
    expect(button).toBeDisabled();
    expect(button).toHaveTextContent('Attached');
    await waitFor(() => expect(button).toBeEnabled(), { timeout: 2000 });
    expect(button).toHaveTextContent('Open in Overlay');

    fireEvent.click(button);
    const second = localStorage.getItem('halvore-conversation-selected');
    expect(second).not.toBe(first);
    expect([first, second].map((record) => JSON.parse(record ?? 'null').id)).toEqual(['c1', 'c1']);
  });

  it('downloads the conversation and says so only once the file is saved', async () => {
    const downloads = fakeShellDownloads(backend);
    await createConversation(conversation('c1', 'System design: round 2', local(16, 9)));
    renderAt('/chats/view/c1');
    const button = await screen.findByTitle('Download conversation as markdown');

    downloads.answer = { fail: 'Could not save system_design__r.md: Permission denied' };
    fireEvent.click(button);
    await waitFor(() => expect(downloads.offered).toHaveLength(1));
    await act(() => Promise.resolve());
    expect(button).toHaveTextContent('Download');
    expect(button).toBeEnabled();

    downloads.answer = { saveAs: 'system_design__r.md' };
    fireEvent.click(button);
    await waitFor(() => expect(button).toHaveTextContent('Downloaded'));
    expect(downloads.offered.map((offer) => offer.name)).toEqual(['system_design__r.md', 'system_design__r.md']);
    expect(await downloads.offered[1]?.text).toContain('# System design: round 2');
  });

  it.each([
    ['a delete that works', false],
    ['a delete that fails', true],
  ])('after confirming %s goes back to the list', async (_case, fails) => {
    await createConversation(conversation('c1', 'Arrays', local(16, 9)));
    if (fails) {
      backend.handle('plugin:sql|execute', (args) => {
        if (String(args.query).startsWith('DELETE')) throw 'database is locked';
        return backend.sql.execute(String(args.db), String(args.query), args.values as unknown[]);
      });
    }
    renderAt('/chats', '/chats/view/c1');

    fireEvent.click(await screen.findByTitle('Delete conversation'));
    const dialog = screen.getByRole('alertdialog');
    fireEvent.click(within(dialog).getByText('Cancel'));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(where()).toBe('/chats/view/c1');

    fireEvent.click(screen.getByTitle('Delete conversation'));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByText('Delete'));
    await waitFor(() => expect(where()).toBe('/chats'));
    expect((await getConversationById('c1')) !== null).toBe(fails);
  });

  it('continues the conversation: a blank input cannot be sent, a question is answered and stored', async () => {
    await createConversation(conversation('c1', 'Arrays', local(16, 9), [local(16, 9), local(16, 9, 1)]));
    renderAt('/chats/view/c1');
    const input = await screen.findByPlaceholderText('Type a message...');
    const send = screen.getByTitle('Send message');

    fireEvent.change(input, { target: { value: '   ' } });
    expect(send).toBeDisabled();

    fireEvent.change(input, { target: { value: 'And a linked list?' } });
    expect(send).toBeEnabled();
    fireEvent.click(send);

    expect(await screen.findByText('I would start by clarifying the requirements.')).toBeInTheDocument();
    await waitFor(async () => expect((await getConversationById('c1'))?.messages).toHaveLength(4));
    expect(screen.getByText('4 messages in this conversation')).toBeInTheDocument();
    expect(input).toHaveValue('');
  });
});
