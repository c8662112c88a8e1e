import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parsePdfToText } from './pdf';
import { ResumeUploadField } from './ResumeUploadField';

// The PDF reader needs a browser worker, which the test DOM has not; the
// program's own reading of PDFs is exercised end to end.
vi.mock('./pdf', async (original) => ({ ...(await original<typeof import('./pdf')>()), parsePdfToText: vi.fn() }));

const PDF_ERROR = 'Could not parse PDF. Try exporting as .txt or copy-paste your resume.';

function Field({ initial = '' }: { initial?: string }) {
  const [value, setValue] = useState(initial);
  return <ResumeUploadField value={value} onChange={setValue} />;
}

const area = () => screen.getByPlaceholderText('Paste resume or key bullets…') as HTMLTextAreaElement;
const upload = () => screen.getByRole('button', { name: /Drop or click to upload resume/ });
const drop = (file: File) => fireEvent.drop(upload(), { dataTransfer: { files: [file] } });

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('ResumeUploadField', () => {
  it('keeps the text and shows the error for an unreadable PDF; a text file clears the error', async () => {
    vi.mocked(parsePdfToText).mockRejectedValueOnce(new Error('Invalid PDF structure'));
    render(<Field initial="typed before" />);
    drop(new File(['%PDF-broken'], 'CV.PDF'));
    expect(await screen.findByText(PDF_ERROR)).toBeInTheDocument();
    expect(area().value).toBe('typed before');

    drop(new File(['From a text file'], 'cv.txt', { type: 'text/plain' }));
    await waitFor(() => expect(area().value).toBe('From a text file'));
    expect(screen.queryByText(PDF_ERROR)).toBeNull();
  });

  it('shows progress while a PDF is read, then its text', async () => {
    let finish: (text: string) => void = () => {};
    vi.mocked(parsePdfToText).mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    render(<Field />);
    drop(new File(['%PDF-1.4'], 'cv', { type: 'application/pdf' }));
    expect(await screen.findByText('Parsing PDF…')).toBeInTheDocument();
    finish('Page one\n\nPage two');
    await waitFor(() => expect(area().value).toBe('Page one\n\nPage two'));
    expect(screen.queryByText('Parsing PDF…')).toBeNull();
  });

  it('offers saving only a non-blank text that differs from the saved one, and clears the saved one', () => {
    localStorage.setItem('halvore_user_resume', 'Saved CV');
    render(<Field initial="   " />);
    expect(screen.getByText('Saved resume loaded')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Save for future interviews' })).toBeNull();

    fireEvent.change(area(), { target: { value: ' Saved CV ' } });
    expect(screen.queryByRole('button', { name: 'Save for future interviews' })).toBeNull();
    fireEvent.change(area(), { target: { value: ' New CV ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save for future interviews' }));
    expect(localStorage.getItem('halvore_user_resume')).toBe('New CV');
    expect(screen.queryByRole('button', { name: 'Save for future interviews' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Clear saved resume' }));
    expect(localStorage.getItem('halvore_user_resume')).toBeNull();
    expect(screen.queryByText('Saved resume loaded')).toBeNull();
    expect(screen.getByRole('button', { name: 'Save for future interviews' })).toBeInTheDocument();
  });
});
