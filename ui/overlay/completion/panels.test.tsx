import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../../stores/conversations';
import { attachedFile, attachedFiles, countPickerClicks } from '../../testing/attachments';
import { installBackendStandIn } from '../../testing/backend';
import { CompletionActions, type CompletionActionsProps } from './CompletionActions';
import { CompletionOverlayHeaderStatus } from './CompletionOverlayHeaderStatus';
import { CompletionResponsePanel, type CompletionResponsePanelProps } from './CompletionResponsePanel';
import { Files, type FilesProps } from './Files';
import { FilesPanel, type FilesPanelProps } from './FilesPanel';
import { MessageHistoryPanel } from './MessageHistoryPanel';
import { OverlayActionButton } from './OverlayActionButton';
import { Screenshot, type ScreenshotProps } from './Screenshot';

const file = attachedFile;
const files = attachedFiles;

function message(id: string, role: ChatMessage['role'], content: string, timestamp: number): ChatMessage {
  return { id, role, content, timestamp };
}

const pickerClicks = countPickerClicks();

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('OverlayActionButton', () => {
  it('keeps an icon-only label for screen readers, hides the icon from them and forwards its ref', () => {
    const ref = createRef<HTMLButtonElement>();
    render(<OverlayActionButton ref={ref} iconOnly active danger icon={<svg data-testid="icon" />} label="Expand" />);
    const button = screen.getByRole('button', { name: 'Expand' });
    expect(ref.current).toBe(button);
    expect(button).toHaveAttribute('type', 'button');
    expect(button.className).toContain('hv-overlay-action--icon-only');
    expect(button.className).toContain('hv-overlay-action--active');
    expect(button.className).toContain('hv-overlay-action--danger');
    expect(screen.getByText('Expand')).toHaveClass('hv-sr-only');
    expect(screen.getByTestId('icon').parentElement).toHaveAttribute('aria-hidden', 'true');
  });
});

describe('Screenshot', () => {
  function renderScreenshot(props: Partial<ScreenshotProps> = {}) {
    const captureScreenshot = vi.fn();
    render(
      <Screenshot
        screenshotConfiguration={{ enabled: true, mode: 'manual', autoPrompt: '' }}
        attachedFiles={[]}
        isLoading={false}
        isScreenshotLoading={false}
        supportsImages
        captureScreenshot={captureScreenshot}
        {...props}
      />,
    );
    return { button: document.getElementById('overlay-tour-screenshot')!, captureScreenshot };
  }

  it.each([
    [true, 'auto', 2, true, 'Screenshot', 'Screenshot mode (auto) — 2/6 files'],
    [false, 'manual', 0, true, 'Select area', 'Selection mode (manual) — 0/6 files'],
    [true, 'manual', 1, false, 'Screenshot', 'Screenshot will attach locally; your AI provider may not analyze images'],
  ])('enabled %s, mode %s, %i files, images %s: "%s" titled "%s"', (enabled, mode, count, images, label, title) => {
    const { button } = renderScreenshot({
      screenshotConfiguration: { enabled, mode, autoPrompt: 'x' },
      attachedFiles: files(count),
      supportsImages: images,
    });
    expect(button).toHaveAccessibleName(label);
    expect(button).toHaveAttribute('title', title);
  });

  it.each([
    ['six files attached', { attachedFiles: files(6) }, true],
    ['an answer loading', { isLoading: true }, true],
    ['a screenshot being taken', { isScreenshotLoading: true }, true],
    ['five files attached', { attachedFiles: files(5) }, false],
  ])('with %s is disabled: %s', (_, props, disabled) => {
    const { button } = renderScreenshot(props);
    expect(button.hasAttribute('disabled')).toBe(disabled);
  });

  it.each([
    [[file(1, 'text/markdown')], false],
    [[file(1, 'text/markdown'), file(2, 'image/jpeg')], true],
  ])('is active only with an image attached (%#)', (attached, active) => {
    const { button } = renderScreenshot({ attachedFiles: attached });
    expect(button.classList.contains('hv-overlay-action--active')).toBe(active);
  });

  it('captures on a click', () => {
    const { button, captureScreenshot } = renderScreenshot();
    fireEvent.click(button);
    expect(captureScreenshot).toHaveBeenCalledTimes(1);
  });
});

describe('Files', () => {
  function renderFiles(props: Partial<FilesProps> = {}) {
    const setIsFilesPopoverOpen = vi.fn();
    const handleFileSelect = vi.fn();
    render(
      <Files
        attachedFiles={[]}
        isLoading={false}
        isFilesPopoverOpen={false}
        supportsImages
        setIsFilesPopoverOpen={setIsFilesPopoverOpen}
        handleFileSelect={handleFileSelect}
        {...props}
      />,
    );
    return { button: screen.getByRole('button', { name: /Attach/ }), setIsFilesPopoverOpen, handleFileSelect };
  }

  it('opens the file picker at once while nothing is attached', () => {
    const { button, setIsFilesPopoverOpen } = renderFiles();
    fireEvent.click(button);
    expect(pickerClicks.count).toBe(1);
    expect(setIsFilesPopoverOpen).not.toHaveBeenCalled();
    expect(document.querySelector('[data-slot="overlay-files-badge"]')).toBeNull();
  });

  it.each([
    [false, true],
    [true, false],
  ])('with files attached toggles the panel (open %s → %s) and counts them', (open, next) => {
    const { button, setIsFilesPopoverOpen } = renderFiles({ attachedFiles: files(3), isFilesPopoverOpen: open });
    fireEvent.click(button);
    expect(setIsFilesPopoverOpen).toHaveBeenCalledWith(next);
    expect(pickerClicks.count).toBe(0);
    expect(document.querySelector('[data-slot="overlay-files-badge"]')).toHaveTextContent('3');
  });

  it.each([
    [true, 'Attach images or files'],
    [false, 'Attach images (AI may not analyze them with your current provider)'],
  ])('with image support %s is titled "%s"', (supportsImages, title) => {
    expect(renderFiles({ supportsImages }).button).toHaveAttribute('title', title);
  });

  it.each([
    ['nothing', {}, false],
    ['a file', { attachedFiles: files(1) }, true],
    ['the open panel', { isFilesPopoverOpen: true }, true],
  ])('is active with %s', (_, props, active) => {
    expect(renderFiles(props).button.classList.contains('hv-overlay-action--active')).toBe(active);
  });

  it('is disabled while an answer loads; its picker takes several images and text files', () => {
    const { button, handleFileSelect } = renderFiles({ isLoading: true });
    expect(button).toBeDisabled();
    const picker = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect(picker.accept).toBe('image/*,.txt,.md,text/plain,text/markdown');
    expect(picker.multiple).toBe(true);
    fireEvent.change(picker, { target: { files: [] } });
    expect(handleFileSelect).toHaveBeenCalledTimes(1);
  });
});

describe('FilesPanel', () => {
  function renderPanel(props: Partial<FilesPanelProps> = {}) {
    const handlers = {
      removeFile: vi.fn(),
      onRemoveAllFiles: vi.fn(),
      setIsFilesPopoverOpen: vi.fn(),
      handleFileSelect: vi.fn(),
    };
    render(<FilesPanel attachedFiles={files(2)} isLoading={false} expandedHeight={480} {...handlers} {...props} />);
    return handlers;
  }

  const panel = () => document.querySelector<HTMLElement>('[data-slot="overlay-files-panel"]')!;

  it('is as tall as the stored expanded height and publishes it to the styles', () => {
    renderPanel();
    expect(panel().style.height).toBe('480px');
    expect(panel().style.maxHeight).toBe('480px');
    expect(panel().style.getPropertyValue('--overlay-expanded-max-h')).toBe('480px');
  });

  it.each([
    [1, 1],
    [2, 1],
    [3, 2],
    [6, 2],
  ])('lays %i files out in %i column(s)', (count, columns) => {
    renderPanel({ attachedFiles: files(count) });
    expect(screen.getByText(`Attached Files (${count}/6)`)).toBeInTheDocument();
    expect(panel().querySelector('ul')).toHaveAttribute('data-columns', String(columns));
  });

  it('previews images, names other files and gives sizes in megabytes', () => {
    renderPanel({ attachedFiles: [file(1, 'image/jpeg', 1572864), file(2, 'text/markdown', 5000)] });
    const [image, text] = within(panel()).getAllByRole('listitem');
    expect(within(image!).getByRole('img')).toHaveAttribute('src', 'data:image/jpeg;base64,QUJD');
    expect(within(image!).getByText('1.50 MB')).toBeInTheDocument();
    expect(within(text!).queryByRole('img')).toBeNull();
    expect(within(text!).getAllByText('file-2.md')).toHaveLength(2);
    expect(within(text!).getByText('0.00 MB')).toBeInTheDocument();
  });

  it('removes one file by its id, all files, and closes', () => {
    const handlers = renderPanel();
    fireEvent.click(screen.getAllByTitle('Remove file')[1]!);
    expect(handlers.removeFile).toHaveBeenCalledWith('1001');
    fireEvent.click(screen.getByRole('button', { name: 'Remove All' }));
    expect(handlers.onRemoveAllFiles).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTitle('Close'));
    expect(handlers.setIsFilesPopoverOpen).toHaveBeenCalledWith(false);
  });

  it.each([
    ['five files', files(5), false, 'Add More', false, false],
    ['six files', files(6), false, 'Add More (6 max)', true, false],
    ['an answer loading', files(2), true, 'Add More', true, true],
  ])(
    'with %s the add and remove buttons follow the limit and loading',
    (_, attached, isLoading, label, addDisabled, removeDisabled) => {
      renderPanel({ attachedFiles: attached, isLoading });
      const add = screen.getByRole('button', { name: label });
      expect(add.hasAttribute('disabled')).toBe(addDisabled);
      expect(screen.getByRole('button', { name: 'Remove All' }).hasAttribute('disabled')).toBe(removeDisabled);
      if (!addDisabled) {
        fireEvent.click(add);
        expect(pickerClicks.count).toBe(1);
      }
    },
  );
});

describe('CompletionResponsePanel', () => {
  function renderPanel(props: Partial<CompletionResponsePanelProps> = {}) {
    const handlers = {
      reset: vi.fn(),
      cancel: vi.fn(),
      startNewConversation: vi.fn(),
      setKeepEngaged: vi.fn(),
    };
    const inputRef = createRef<HTMLInputElement>();
    const scrollAreaRef = createRef<HTMLDivElement>();
    const view = render(
      <>
        <input ref={inputRef} aria-label="question" />
        <CompletionResponsePanel
          isLoading={false}
          keepEngaged={false}
          error={null}
          response=""
          conversationHistory={[]}
          scrollAreaRef={scrollAreaRef}
          inputRef={inputRef}
          screenPermissionBlocked={false}
          expandedHeight={600}
          {...handlers}
          {...props}
        />
      </>,
    );
    return { ...handlers, inputRef, scrollAreaRef, view };
  }

  const body = () =>
    document.querySelector<HTMLElement>('[data-slot="overlay-completion-panel"] .hv-completion-panel__body')!;

  it.each([
    ['loading', { isLoading: true, keepEngaged: true }, 'Cancel loading', 'cancel'],
    ['in conversation mode', { keepEngaged: true }, 'Close and start new conversation', 'startNewConversation'],
    ['otherwise', {}, 'Clear conversation', 'reset'],
  ] as const)('closing while %s: "%s"', (_, props, title, action) => {
    const handlers = renderPanel(props);
    fireEvent.click(screen.getByTitle(title));
    for (const name of ['cancel', 'startNewConversation', 'reset'] as const) {
      expect(handlers[name]).toHaveBeenCalledTimes(name === action ? 1 : 0);
    }
    if (action === 'startNewConversation') {
      expect(handlers.setKeepEngaged).toHaveBeenCalledWith(false);
      expect(handlers.setKeepEngaged.mock.invocationCallOrder[0]!).toBeLessThan(
        handlers.startNewConversation.mock.invocationCallOrder[0]!,
      );
    }
  });

  it.each([
    [false, 'AI Response'],
    [true, 'Conversation Mode'],
  ])('conversation mode %s is titled "%s"; the switch turns it over and gives the field the keyboard', (on, title) => {
    vi.useFakeTimers();
    const { setKeepEngaged, inputRef } = renderPanel({ keepEngaged: on });
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.getByText('(Use arrow keys to scroll)')).toBeInTheDocument();
    expect(screen.getByText('Ctrl + K')).toBeInTheDocument();
    const toggle = screen.getByRole('switch', { name: 'Conversation mode' });
    expect(toggle).toHaveAttribute('aria-checked', String(on));
    fireEvent.click(toggle);
    expect(setKeepEngaged).toHaveBeenCalledWith(!on);
    act(() => vi.advanceTimersByTime(99));
    expect(document.activeElement).not.toBe(inputRef.current);
    act(() => vi.advanceTimersByTime(1));
    expect(document.activeElement).toBe(inputRef.current);
  });

  it('offers the collapse button only with a collapse handler', () => {
    const onCollapse = vi.fn();
    const { view } = renderPanel();
    expect(screen.queryByRole('button', { name: 'Collapse' })).toBeNull();
    view.unmount();
    renderPanel({ onCollapse });
    const collapse = screen.getByRole('button', { name: 'Collapse' });
    expect(collapse).toHaveAttribute('title', 'Collapse panel (conversation stays open)');
    fireEvent.click(collapse);
    expect(onCollapse).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      'blocked with an error',
      { screenPermissionBlocked: true, error: 'Grant access', label: 'Open Privacy' },
      'Grant access',
      'Open Privacy',
    ],
    [
      'blocked without an error',
      { screenPermissionBlocked: true, error: null, label: '' },
      'Halvore needs Screen Recording access to capture screenshots.',
      'Open Settings',
    ],
  ])('shows the permission notice when %s', (_, { screenPermissionBlocked, error, label }, text, button) => {
    const handleOpenScreenSettings = vi.fn();
    renderPanel({ screenPermissionBlocked, error, screenPermissionSettingsLabel: label, handleOpenScreenSettings });
    expect(within(body()).getByText(text)).toBeInTheDocument();
    expect(within(body()).queryByText('Error:')).toBeNull();
    fireEvent.click(within(body()).getByRole('button', { name: button }));
    expect(handleOpenScreenSettings).toHaveBeenCalledTimes(1);
  });

  it('shows the error box only while the permission is not blocked', () => {
    const { view } = renderPanel({ error: 'Server error (500): boom' });
    expect(within(body()).getByRole('alert')).toHaveTextContent('Error: Server error (500): boom');
    view.unmount();
    renderPanel({ error: 'Screen blocked', screenPermissionBlocked: true });
    expect(within(body()).queryByRole('alert')).toBeNull();
  });

  it('shows the spinner and the streaming answer in the overlay form while loading, the scroll area as the hook’s', () => {
    const { scrollAreaRef } = renderPanel({ isLoading: true, response: 'First **point**' });
    expect(scrollAreaRef.current).toBe(body());
    expect(within(body()).getByText('Generating response...')).toBeInTheDocument();
    const answer = body().querySelector('.hv-markdown')!;
    expect(answer).toHaveClass('overlay-answer');
    expect(answer).toHaveAttribute('data-streaming', 'true');
    expect(answer.querySelector('strong')).toHaveTextContent('point');
  });

  it('renders raw HTML of an answer as text', () => {
    renderPanel({ response: 'Hi <img src=x onerror="window.__ran = 1">' });
    expect(body().querySelector('img')).toBeNull();
    expect(body()).toHaveTextContent('<img src=x onerror="window.__ran = 1">');
  });

  // A question and its answer carry the same time; the answer is the newest.
  const history = [
    message('m1', 'user', 'First question', 1000),
    message('m2', 'assistant', 'First answer', 1000),
    message('m3', 'user', 'Second question', 2000),
    message('m4', 'assistant', 'Second answer', 2000),
  ];

  it.each([
    ['after the answer', false, ['Second question', 'First answer', 'First question']],
    ['while the next answer loads', true, ['Second answer', 'Second question', 'First answer', 'First question']],
  ])('in conversation mode %s lists the history newest first without repeating the answer', (_, isLoading, shown) => {
    renderPanel({ keepEngaged: true, isLoading, response: 'Second answer', conversationHistory: history });
    const cards = body().querySelectorAll('.hv-completion-message');
    expect([...cards].map((c) => c.querySelector('.hv-markdown')!.textContent)).toEqual(shown);
    expect([...cards].map((c) => c.querySelector('.hv-completion-message__role')!.textContent)).toEqual(
      shown.map((text) => (text.includes('question') ? 'You' : 'AI')),
    );
  });

  it.each([
    ['outside conversation mode', false, history],
    ['with a single message', true, history.slice(0, 1)],
  ])('shows no history %s', (_, keepEngaged, conversationHistory) => {
    renderPanel({ keepEngaged, conversationHistory, response: 'Answer' });
    expect(body().querySelector('.hv-completion-message')).toBeNull();
  });
});

describe('MessageHistoryPanel', () => {
  it('lists the conversation newest first and starts a new one or closes', () => {
    const onStartNewConversation = vi.fn();
    const setMessageHistoryOpen = vi.fn();
    const at = new Date(2026, 0, 5, 9, 7).getTime();
    render(
      <MessageHistoryPanel
        conversationHistory={[message('a', 'user', 'Why Rust?', at), message('b', 'assistant', 'Memory safety.', at)]}
        onStartNewConversation={onStartNewConversation}
        setMessageHistoryOpen={setMessageHistoryOpen}
        expandedHeight={600}
      />,
    );
    const panel = document.querySelector<HTMLElement>('[data-slot="overlay-message-history-panel"]')!;
    expect(within(panel).getByText('Current Conversation')).toBeInTheDocument();
    expect(within(panel).getByText('2 messages')).toBeInTheDocument();
    const cards = [...panel.querySelectorAll('.hv-completion-message')];
    expect(cards.map((c) => c.getAttribute('data-role'))).toEqual(['assistant', 'user']);
    expect(cards[1]).toHaveClass('hv-completion-message--user');
    const time = new Date(at).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    expect(cards[0]!.querySelector('time')).toHaveTextContent(time);

    fireEvent.click(within(panel).getByTitle('Close'));
    expect(setMessageHistoryOpen).toHaveBeenLastCalledWith(false);
    setMessageHistoryOpen.mockClear();
    fireEvent.click(within(panel).getByRole('button', { name: 'New Chat' }));
    expect(onStartNewConversation).toHaveBeenCalledTimes(1);
    expect(setMessageHistoryOpen).toHaveBeenCalledWith(false);
  });
});

describe('CompletionOverlayHeaderStatus', () => {
  it('is an icon-only "Expand" that reopens the answer panel', () => {
    const onExpand = vi.fn();
    render(<CompletionOverlayHeaderStatus onExpand={onExpand} />);
    const button = screen.getByRole('button', { name: 'Expand' });
    expect(button).toHaveAttribute('title', 'Expand AI response panel');
    fireEvent.click(button);
    expect(onExpand).toHaveBeenCalledTimes(1);
  });
});

describe('CompletionActions', () => {
  const completion: CompletionActionsProps['completion'] = {
    screenshotConfiguration: { enabled: true, mode: 'manual', autoPrompt: '' },
    attachedFiles: [],
    isLoading: false,
    captureScreenshot: vi.fn(),
    isScreenshotLoading: false,
    handleFileSelect: vi.fn(),
    isFilesPopoverOpen: false,
    setIsFilesPopoverOpen: vi.fn(),
  };

  function renderActions(off: string[]) {
    return render(
      <CompletionActions completion={completion} supportsImages isControlEnabled={(id) => !off.includes(id)} />,
    );
  }

  it.each([
    [[], ['Screenshot', 'Attach', 'Dashboard']],
    [['completionScreenshot'], ['Attach', 'Dashboard']],
    [['completionFiles', 'dashboard'], ['Screenshot']],
  ])('with %j off shows %j', (off, shown) => {
    renderActions(off);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(shown);
  });

  it('renders nothing when all three are off', () => {
    const { container } = renderActions(['completionScreenshot', 'completionFiles', 'dashboard']);
    expect(container).toBeEmptyDOMElement();
  });

  it('opens the dashboard, and only logs a failure', async () => {
    const backend = installBackendStandIn();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderActions([]);
    const dashboard = document.getElementById('overlay-tour-dashboard')!;
    expect(dashboard).toHaveAttribute('title', 'Open Halvore dashboard');
    await act(async () => fireEvent.click(dashboard));
    expect(backend.callsOf('open_dashboard')).toEqual([{ path: '/dashboard' }]);

    backend.handle('open_dashboard', () => {
      throw 'Failed to create dashboard window';
    });
    await act(async () => fireEvent.click(dashboard));
    expect(error).toHaveBeenCalledWith('Failed to open dashboard:', 'Failed to create dashboard window');
  });
});
