import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { wikiSelectionKey } from '../settings/storage';
import { installBackendStandIn } from '../testing/backend';
import { WikiFolderPicker } from './WikiFolderPicker';
import { resetWikiImportJobForTests, startWikiImportJob } from './wikiImport';
import { WikiImportBanner } from './WikiImportBanner';

beforeEach(() => {
  installBackendStandIn({
    state: {
      wikiFolders: {
        '/w': { '_index.md': 'i', 'jobs/x.md': 'x', 'projects/y.md': 'y', 'notes/z.md': 'z' },
        '/two': { 'f/a.md': 'a', 'f/b.md': 'b', 'f/c.md': 'c' },
      },
    },
  });
});

afterEach(() => {
  localStorage.clear();
  resetWikiImportJobForTests();
});

function Picker({ folder }: { folder: string }) {
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  return <WikiFolderPicker folderPath={folder} selectedFiles={selected} onSelectionChange={setSelected} />;
}

const count = () => screen.findByText(/file\(s\) selected$/);

describe('WikiFolderPicker', () => {
  it.each<[string, string, string]>([
    ['no folder', '  ', 'Enter a folder path to browse markdown files.'],
    ['a folder that cannot be listed', '/missing', 'Not a directory: /missing'],
  ])('shows %s', async (_, folder, text) => {
    render(<Picker folder={folder} />);
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it('preselects the prep set of a new folder and remembers it sorted', async () => {
    render(<Picker folder=" /w " />);
    expect((await count()).textContent).toBe('3 of 4 file(s) selected');
    expect(localStorage.getItem(wikiSelectionKey('/w'))).toBe('["_index.md","jobs/x.md","projects/y.md"]');
  });

  it.each<[string, string, string]>([
    ['an empty stored selection (no recommendation)', '[]', '0 of 4 file(s) selected'],
    ['stored files that are gone, still counted', '["gone.md","jobs/x.md"]', '2 of 4 file(s) selected'],
  ])('opens with %s', async (_, stored, text) => {
    localStorage.setItem(wikiSelectionKey('/w'), stored);
    render(<Picker folder="/w" />);
    await waitFor(async () => expect((await count()).textContent).toBe(text));
  });

  it('shows a mixed folder, selects all of it on a check and clears all on the next', async () => {
    localStorage.setItem(wikiSelectionKey('/two'), '["f/a.md","f/b.md"]');
    render(<Picker folder="/two" />);
    await waitFor(async () => expect((await count()).textContent).toBe('2 of 3 file(s) selected'));
    const folderBox = screen.getAllByRole('checkbox', { name: 'f' })[0] as HTMLInputElement;
    expect(folderBox.indeterminate).toBe(true);
    fireEvent.click(folderBox);
    expect((await count()).textContent).toBe('3 of 3 file(s) selected');
    fireEvent.click(folderBox);
    expect((await count()).textContent).toBe('0 of 3 file(s) selected');
    fireEvent.click(screen.getByRole('button', { name: 'Collapse folder' }));
    expect(screen.queryByText('a.md')).toBeNull();
  });
});

describe('WikiFolderPicker while the path is typed', () => {
  it('keeps the listing of the latest path when an earlier one answers last', async () => {
    let answerSlow!: () => void;
    const backend = installBackendStandIn({ state: { wikiFolders: { '/two': { 'f/a.md': 'a' } } } });
    backend.handle('list_wiki_folder_paths', (args) =>
      args.path === '/slow' ? new Promise((resolve) => (answerSlow = () => resolve(['jobs/late.md']))) : ['f/a.md'],
    );
    const { rerender } = render(<Picker folder="/slow" />);
    rerender(<Picker folder="/two" />);
    expect((await count()).textContent).toBe('0 of 1 file(s) selected');
    await act(async () => answerSlow());
    expect((await count()).textContent).toBe('0 of 1 file(s) selected');
    expect(screen.queryByText('late.md')).toBeNull();
    expect(localStorage.getItem(wikiSelectionKey('/slow'))).toBeNull();
  });
});

describe('WikiImportBanner', () => {
  it('cannot be dismissed while running; after the outcome, dismissing hides it for good', async () => {
    let finish!: () => void;
    render(<WikiImportBanner />);
    expect(screen.queryByRole('status')).toBeNull();
    act(() => {
      startWikiImportJob(
        () =>
          new Promise((resolve) => {
            finish = () => resolve({ imported: 2, skipped: 1, failed: 0, totalChunks: 5, errors: [] });
          }),
      );
    });
    expect(screen.getByText('Wiki import running in background')).toBeInTheDocument();
    expect(screen.getByText('Preparing import…')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Dismiss wiki import status' })).toBeNull();
    await act(async () => finish());
    expect(screen.getByText('Imported 2, skipped 1, failed 0, 5 chunks embedded.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss wiki import status' }));
    expect(screen.queryByText('Wiki import finished')).toBeNull();
  });
});
