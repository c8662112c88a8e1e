import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { saveFile, type SavedFile } from '../kit/download';
import { safeLocalStorage, STORAGE_KEYS } from '../settings/storage';
import {
  conversationToMarkdown,
  deleteConversation,
  exportFileName,
  getAllConversations,
  type Conversation,
} from './conversations';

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
