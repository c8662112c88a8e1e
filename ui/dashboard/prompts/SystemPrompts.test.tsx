import { act, configure, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SYSTEM_PROMPT, FULL_ANSWER_SYSTEM_PROMPT_NAME } from '../../answers/prompts';
import { useSystemPrompts } from '../../stores/hooks';
import { installBackendStandIn, type BackendStandIn } from '../../testing/backend';
import { SystemPrompts } from './SystemPrompts';

// The first render seeds and reads the database; a busy machine may take more than a second.
configure({ asyncUtilTimeout: 10_000 });

let backend: BackendStandIn;
const storage = (key: string) => window.localStorage.getItem(key);

beforeEach(() => {
  backend = installBackendStandIn();
  for (const level of ['error', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function insert(name: string, prompt: string): number {
  return Number(
    backend.db.prepare('INSERT INTO system_prompts (name, prompt) VALUES (?, ?)').run(name, prompt).lastInsertRowid,
  );
}

async function mountHook() {
  const setSystemPrompt = vi.fn();
  const hook = renderHook(() => useSystemPrompts(setSystemPrompt));
  // Seeding puts the built-in prompt in the list.
  await waitFor(() => expect(hook.result.current.prompts.length).toBeGreaterThan(0));
  return { ...hook, setSystemPrompt };
}

describe('useSystemPrompts', () => {
  it('selecting writes the records and retires the older one; an unknown id does nothing', async () => {
    window.localStorage.setItem('selected_halvore_prompt', 'old');
    const mine = insert('Mine', 'Be brief.');
    const { result, setSystemPrompt } = await mountHook();

    act(() => result.current.handleSelectPrompt(mine));
    expect(result.current.selectedPromptId).toBe(mine);
    expect(setSystemPrompt).toHaveBeenLastCalledWith('Be brief.');
    expect([storage('system_prompt'), storage('selected_system_prompt_id'), storage('selected_halvore_prompt')]).toEqual([
      'Be brief.',
      String(mine),
      null,
    ]);

    act(() => result.current.handleSelectPrompt(9999));
    expect(result.current.selectedPromptId).toBe(mine);
    expect(storage('selected_system_prompt_id')).toBe(String(mine));
  });

  it('an edit of the selected prompt becomes the stored active text', async () => {
    const mine = insert('Mine', 'Be brief.');
    const { result, setSystemPrompt } = await mountHook();
    act(() => result.current.handleSelectPrompt(mine));
    await act(() => result.current.updatePrompt(mine, { name: 'Mine', prompt: 'Be very brief.' }));
    expect(storage('system_prompt')).toBe('Be very brief.');
    expect(setSystemPrompt).toHaveBeenLastCalledWith('Be very brief.');
  });

  it('activates the built-in prompt when nothing was chosen', async () => {
    const { result, setSystemPrompt } = await mountHook();
    const builtIn = result.current.prompts.find((p) => p.name === FULL_ANSWER_SYSTEM_PROMPT_NAME)!;
    expect(result.current.selectedPromptId).toBe(builtIn.id);
    expect(setSystemPrompt).toHaveBeenCalledWith(builtIn.prompt);
  });

  it.each([
    // The deleted prompt's text stays the stored active prompt.
    ['a stored active text is kept', true, 'Be brief.'],
    ['without a stored text the built-in one becomes active', false, DEFAULT_SYSTEM_PROMPT],
  ])('deleting the selected prompt clears the selection: %s', async (_case, keepText, expected) => {
    const mine = insert('Mine', 'Be brief.');
    const { result, setSystemPrompt } = await mountHook();
    act(() => result.current.handleSelectPrompt(mine));
    if (!keepText) window.localStorage.removeItem('system_prompt');
    setSystemPrompt.mockClear();

    await act(() => result.current.deletePrompt(mine));
    expect(result.current.selectedPromptId).toBeNull();
    expect(storage('selected_system_prompt_id')).toBeNull();
    expect(storage('system_prompt')).toBe(expected);
    if (keepText) expect(setSystemPrompt).not.toHaveBeenCalled();
    else expect(setSystemPrompt).toHaveBeenCalledWith(DEFAULT_SYSTEM_PROMPT);
  });

  it('a failed write shows its text, is passed on, and the next write clears it', async () => {
    const { result } = await mountHook();
    await act(() =>
      expect(result.current.createPrompt({ name: ' ', prompt: 'x' })).rejects.toThrow('System prompt name cannot be empty'),
    );
    expect(result.current.error).toBe('System prompt name cannot be empty');
    // A failure without a message of its own gets the operation's text.
    backend.handle('plugin:sql|execute', () => {
      throw 'database is locked';
    });
    await act(() => expect(result.current.deletePrompt(1)).rejects.toBe('database is locked'));
    expect(result.current.error).toBe('Failed to delete system prompt');
  });
});

function renderPage() {
  const setSystemPrompt = vi.fn();
  render(
    <MemoryRouter>
      <SystemPrompts setSystemPrompt={setSystemPrompt} />
    </MemoryRouter>,
  );
  return setSystemPrompt;
}

const card = (name: string) => screen.getByRole('heading', { name }).closest('article')!;
const dialog = () => screen.getByRole('dialog');
const type = (element: HTMLElement, value: string) => fireEvent.change(element, { target: { value } });

async function openMenuItem(name: string, item: 'Edit' | 'Delete') {
  fireEvent.click(screen.getByRole('button', { name: `Actions for ${name}` }));
  fireEvent.click(await screen.findByRole('menuitem', { name: item }));
}

describe('SystemPrompts page', () => {
  it('creates a prompt and selects it at once', async () => {
    const setSystemPrompt = renderPage();
    await screen.findByRole('heading', { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    fireEvent.click(screen.getByRole('button', { name: 'Create New' }));
    expect(within(dialog()).getByRole('button', { name: 'Create' })).toBeDisabled();
    type(screen.getByPlaceholderText('e.g., Code Review Expert, Creative Writer...'), 'Coach');
    type(screen.getByPlaceholderText(/^You are a helpful AI assistant/), 'Be kind.');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Create' }));

    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(card('Coach')).toHaveAttribute('aria-current', 'true');
    expect(card(FULL_ANSWER_SYSTEM_PROMPT_NAME)).not.toHaveAttribute('aria-current');
    expect(storage('system_prompt')).toBe('Be kind.');
    expect(setSystemPrompt).toHaveBeenLastCalledWith('Be kind.');
  });

  it('a click on a card selects it, a click on its menu does not', async () => {
    insert('Mine', 'Be brief.');
    renderPage();
    await screen.findByRole('heading', { name: 'Mine' });
    fireEvent.click(screen.getByRole('button', { name: 'Actions for Mine' }));
    expect(card('Mine')).not.toHaveAttribute('aria-current');
    fireEvent.click(card('Mine'));
    expect(card('Mine')).toHaveAttribute('aria-current', 'true');
  });

  it('searches names and texts ignoring case', async () => {
    insert('Mine', 'Answer with TRADE-OFFS.');
    renderPage();
    await screen.findByRole('heading', { name: 'Mine' });
    type(screen.getByPlaceholderText('Search system prompts...'), 'trade-offs');
    expect(screen.getAllByRole('article')).toHaveLength(1);
    type(screen.getByPlaceholderText('Search system prompts...'), 'nothing like it');
    expect(screen.getByText('No prompts found')).toBeInTheDocument();
  });

  it('edits a prompt; a failed save keeps the dialog open with the error shown', async () => {
    insert('Mine', 'Be brief.');
    renderPage();
    await screen.findByRole('heading', { name: 'Mine' });
    await openMenuItem('Mine', 'Edit');
    expect(within(dialog()).getByRole('heading')).toHaveTextContent('Edit System Prompt');
    type(screen.getByDisplayValue('Be brief.'), 'Be very brief.');

    backend.handle('plugin:sql|execute', () => {
      throw 'database is locked';
    });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Update' }));
    expect(await screen.findByText('Failed to update system prompt')).toBeInTheDocument();
    expect(screen.getByDisplayValue('Be very brief.')).toBeInTheDocument();

    backend.handle('plugin:sql|execute', (args) =>
      backend.sql.execute(String(args.db), String(args.query), args.values as unknown[]),
    );
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Update' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByText('Be very brief.')).toBeInTheDocument();
    expect(screen.queryByText('Failed to update system prompt')).toBeNull();
  });

  it('generating while editing turns the dialog into a new prompt', async () => {
    const mine = insert('Mine', 'Be brief.');
    backend.state.chatAnswer = '{"prompt_name":"Design Coach","system_prompt":"Answer with trade-offs."}';
    renderPage();
    await screen.findByRole('heading', { name: 'Mine' });
    await openMenuItem('Mine', 'Edit');
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Generate with AI' }));
    const describe = await screen.findByPlaceholderText(/^e\.g\., I want an AI/);
    type(describe, 'a design coach');
    fireEvent.click(screen.getByRole('button', { name: 'Generate' }));

    await waitFor(() => expect(within(dialog()).getByRole('heading')).toHaveTextContent('Create System Prompt'));
    expect(screen.getByDisplayValue('Design Coach')).toBeInTheDocument();
    expect(screen.getByDisplayValue('Answer with trade-offs.')).toBeInTheDocument();
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Create' }));
    await screen.findByRole('heading', { name: 'Design Coach' });
    expect(backend.db.prepare('SELECT prompt FROM system_prompts WHERE id = ?').get(mine)).toEqual({
      prompt: 'Be brief.',
    });
  });

  it('the generator panel shows a failure in its own line and opens nothing', async () => {
    backend.handle('chat_stream_via_backend', () => {
      throw 'quota_exceeded';
    });
    renderPage();
    await screen.findByRole('heading', { name: FULL_ANSWER_SYSTEM_PROMPT_NAME });
    const button = screen.getByRole('button', { name: 'Generate system prompt' });
    expect(button).toBeDisabled();
    type(screen.getByLabelText('Describe the assistant'), 'a coach');
    fireEvent.click(button);
    expect(await screen.findByRole('alert')).toHaveTextContent('quota_exceeded');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByLabelText('Describe the assistant')).toHaveValue('a coach');
  });

  it('deletes a prompt after asking', async () => {
    insert('Mine', 'Be brief.');
    renderPage();
    await screen.findByRole('heading', { name: 'Mine' });
    await openMenuItem('Mine', 'Delete');
    const ask = screen.getByRole('alertdialog');
    expect(ask).toHaveTextContent('Are you sure you want to delete "Mine"?');
    fireEvent.click(within(ask).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(screen.queryByRole('heading', { name: 'Mine' })).toBeNull();
  });
});
