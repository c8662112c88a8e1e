import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { DEFAULT_SYSTEM_PROMPT } from '../answers/prompts';
import { saveFile, type SavedFile } from '../kit/download';
import { safeLocalStorage, STORAGE_KEYS } from '../settings/storage';
import {
  conversationToMarkdown,
  deleteConversation,
  exportFileName,
  getAllConversations,
  type Conversation,
} from './conversations';
import {
  activateDefaultSystemPromptIfNeeded,
  createSystemPrompt,
  deleteSystemPrompt,
  ensureBuiltInSystemPrompts,
  getAllSystemPrompts,
  updateSystemPrompt,
  type SystemPrompt,
} from './systemPrompts';

export const DOWNLOAD_SUCCESS_DISPLAY_MS = 1000;
const ATTACHED_DISPLAY_MS = 1000;
const COPIED_DISPLAY_MS = 2000;

function useFlag(durationMs: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const raise = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setOn(false);
    }, durationMs);
  }, [durationMs]);
  return [on, raise];
}

function download(conversation: Conversation): Promise<SavedFile> {
  return saveFile(exportFileName(conversation.title), conversationToMarkdown(conversation), 'text/markdown');
}

/** All conversations; none, after logging why, when they cannot be read. */
async function loadConversations(): Promise<Conversation[]> {
  try {
    return await getAllConversations();
  } catch (error) {
    console.error('Failed to load conversations:', error);
    return [];
  }
}

/** The data of the chat pages: the conversation list and its actions. */
export function useHistory() {
  const [conversations, setConversations] = useState<Conversation[]>([]);
  // The list loads as the page mounts.
  const [isLoading, setIsLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [deleteConfirm, setDeleteConfirm] = useState<string | null>(null);
  const [isDownloaded, flashDownloaded] = useFlag(DOWNLOAD_SUCCESS_DISPLAY_MS);
  // Why the last export failed, until the next one starts.
  const [downloadError, setDownloadError] = useState<string | null>(null);
  const [isAttached, flashAttached] = useFlag(ATTACHED_DISPLAY_MS);

  const showConversations = useCallback((list: Conversation[]) => {
    setConversations(list);
    setIsLoading(false);
  }, []);

  const refreshConversations = useCallback(async () => {
    setIsLoading(true);
    showConversations(await loadConversations());
  }, [showConversations]);

  useEffect(() => {
    void loadConversations().then(showConversations);
  }, [showConversations]);

  const handleDeleteConfirm = useCallback((id: string) => setDeleteConfirm(id), []);
  const cancelDelete = useCallback(() => setDeleteConfirm(null), []);

  const confirmDelete = useCallback(async () => {
    if (deleteConfirm === null) return;
    const id = deleteConfirm;
    try {
      await deleteConversation(id);
      setConversations((list) => list.filter((c) => c.id !== id));
      window.dispatchEvent(new CustomEvent('conversationDeleted', { detail: id }));
    } catch (error) {
      console.error('Failed to delete conversation:', error);
    } finally {
      setDeleteConfirm(null);
    }
  }, [deleteConfirm]);

  const handleDownload = useCallback(
    async (conversation: Conversation | null | undefined, event: MouseEvent) => {
      event.stopPropagation();
      if (!conversation) return;
      setDownloadError(null);
      try {
        await download(conversation);
      } catch (error) {
        // No file was saved: the button must not say "Downloaded".
        console.error('Failed to download conversation:', error);
        setDownloadError(typeof error === 'string' ? error : error instanceof Error ? error.message : String(error));
        return;
      }
      flashDownloaded();
    },
    [flashDownloaded],
  );

  const handleAttachToOverlay = useCallback(
    (id: string) => {
      // A fresh timestamp changes the value every time, so the other windows
      // hear a storage event even when the same conversation is sent again.
      safeLocalStorage.setItem(STORAGE_KEYS.CONVERSATION_SELECTED, JSON.stringify({ id, timestamp: Date.now() }));
      flashAttached();
    },
    [flashAttached],
  );

  return {
    conversations,
    isLoading,
    search,
    setSearch,
    deleteConfirm,
    isDownloaded,
    downloadError,
    isAttached,
    refreshConversations,
    handleDeleteConfirm,
    cancelDelete,
    confirmDelete,
    handleDownload,
    handleAttachToOverlay,
  };
}

export function useCopyToClipboard({ text }: { text: string; copyMessage?: string }) {
  const [isCopied, flashCopied] = useFlag(COPIED_DISPLAY_MS);
  const handleCopy = useCallback(async () => {
    try {
      await navigator.clipboard.writeText(text);
      flashCopied();
    } catch {
      console.error('Failed to copy to clipboard.');
    }
  }, [text, flashCopied]);
  return { isCopied, handleCopy };
}

function moveTitles(): void {
  for (const el of document.querySelectorAll('[title]')) {
    el.setAttribute('data-original-title', el.getAttribute('title') ?? '');
    el.removeAttribute('title');
  }
}

/** Keeps the webview's native tooltips from showing over the overlay. */
export function useTitles() {
  useEffect(() => {
    let pending: ReturnType<typeof setTimeout> | null = null;
    const observer = new MutationObserver((mutations) => {
      const relevant = mutations.some(
        (m) =>
          (m.type === 'attributes' && m.attributeName === 'title' && (m.target as Element).hasAttribute('title')) ||
          [...m.addedNodes].some(
            (n) => n instanceof Element && (n.hasAttribute('title') || n.querySelector('[title]') !== null),
          ),
      );
      if (relevant && pending === null) {
        pending = setTimeout(() => {
          pending = null;
          moveTitles();
        }, 0);
      }
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['title'] });
    const start = setTimeout(() => {
      const root = document.documentElement;
      root.setAttribute('data-titles-disabled', 'true');
      root.removeAttribute('data-titles-enabled');
      moveTitles();
    }, 100);
    return () => {
      clearTimeout(start);
      if (pending !== null) clearTimeout(pending);
      observer.disconnect();
    };
  }, []);
  return { getTitle: () => '', isTitlesEnabled: false };
}

function errorMessage(error: unknown, fallback: string): string {
  return error instanceof Error && error.message !== '' ? error.message : fallback;
}

/**
 * The data of the system prompts page: the stored prompts and the selected
 * one. The selection is kept in local storage, and `setSystemPrompt` makes a
 * text the window's active system prompt.
 */
export function useSystemPrompts(setSystemPrompt: (prompt: string) => void) {
  const [prompts, setPrompts] = useState<SystemPrompt[]>([]);
  const [isLoading, setIsLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selectedPromptId, setSelectedPromptId] = useState<number | null>(() => {
    const stored = safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
    const id = stored === null || stored.trim() === '' ? NaN : Number(stored);
    return Number.isFinite(id) ? id : null;
  });
  // The latest list and selection, for the operations that run between renders
  // (a prompt created a moment ago is selected before the page shows it).
  const promptsRef = useRef<SystemPrompt[]>([]);
  const selectedRef = useRef(selectedPromptId);

  const select = useCallback((id: number | null) => {
    selectedRef.current = id;
    setSelectedPromptId(id);
  }, []);

  // A new list keeps the selected prompt's text active, or drops a selection
  // whose prompt is gone.
  const showList = useCallback(
    (list: SystemPrompt[]) => {
      promptsRef.current = list;
      setPrompts(list);
      const id = selectedRef.current;
      if (id === null || list.length === 0) return;
      const selected = list.find((p) => p.id === id);
      if (selected !== undefined) {
        setSystemPrompt(selected.prompt);
        // Answers in every window read the stored text: an edit of the
        // selected prompt must reach it, not only this window.
        if (safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT) !== selected.prompt) {
          safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, selected.prompt);
        }
        return;
      }
      select(null);
      safeLocalStorage.removeItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID);
      if (safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT) === null) {
        setSystemPrompt(DEFAULT_SYSTEM_PROMPT);
        safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, DEFAULT_SYSTEM_PROMPT);
      }
    },
    [select, setSystemPrompt],
  );

  const refreshPrompts = useCallback(async () => {
    setIsLoading(true);
    setError(null);
    try {
      showList(await getAllSystemPrompts());
    } catch (failure) {
      console.error('Error fetching system prompts:', failure);
      setError(errorMessage(failure, 'Failed to fetch system prompts'));
    } finally {
      setIsLoading(false);
    }
  }, [showList]);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        await ensureBuiltInSystemPrompts();
        const activated = await activateDefaultSystemPromptIfNeeded();
        if (live && activated !== undefined) {
          select(activated.id);
          setSystemPrompt(activated.prompt);
        }
      } catch (failure) {
        console.error('Failed to ensure default system prompt:', failure);
      }
      if (live) await refreshPrompts();
    })();
    return () => {
      live = false;
    };
  }, [refreshPrompts, select, setSystemPrompt]);

  // Runs a store write, then reads the list again; a failure shows and goes on to the caller.
  const write = useCallback(
    async <T>(run: () => Promise<T>, fallback: string, log: string): Promise<T> => {
      setError(null);
      try {
        const result = await run();
        await refreshPrompts();
        return result;
      } catch (failure) {
        console.error(log, failure);
        setError(errorMessage(failure, fallback));
        throw failure;
      }
    },
    [refreshPrompts],
  );

  const createPrompt = useCallback(
    (input: { name: string; prompt: string }) =>
      write(() => createSystemPrompt(input), 'Failed to create system prompt', 'Error creating system prompt:'),
    [write],
  );

  const updatePrompt = useCallback(
    (id: number, input: { name: string; prompt: string }) =>
      write(() => updateSystemPrompt(id, input), 'Failed to update system prompt', 'Error updating system prompt:'),
    [write],
  );

  const deletePrompt = useCallback(
    (id: number) => write(() => deleteSystemPrompt(id), 'Failed to delete system prompt', 'Error deleting system prompt:'),
    [write],
  );

  const clearError = useCallback(() => setError(null), []);

  const handleSelectPrompt = useCallback(
    (id: number) => {
      const prompt = promptsRef.current.find((p) => p.id === id);
      if (prompt === undefined) return;
      setSystemPrompt(prompt.prompt);
      select(id);
      safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, prompt.prompt);
      safeLocalStorage.setItem(STORAGE_KEYS.SELECTED_SYSTEM_PROMPT_ID, String(id));
      safeLocalStorage.removeItem(STORAGE_KEYS.SELECTED_HALVORE_PROMPT);
    },
    [select, setSystemPrompt],
  );

  return {
    prompts,
    isLoading,
    error,
    selectedPromptId,
    createPrompt,
    updatePrompt,
    deletePrompt,
    refreshPrompts,
    clearError,
    handleSelectPrompt,
  };
}
