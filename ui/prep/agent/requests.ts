/** The agent's own requests to the service: rewriting the document and reading a job posting. */
import {
  prepFetchJdViaBackend,
  prepRefineViaBackend,
  type PrepFetchJdResponse,
  type PrepRefineResponse,
} from '../../bridge';
import { isQuotaExceededError, QuotaExceededError } from '../../answers/managed';

export interface PrepRefineInput {
  prepMarkdown: string;
  instruction: string;
}

/** Rewrites the prep document by the user's instruction. */
export async function runPrepRefine({ prepMarkdown, instruction }: PrepRefineInput): Promise<PrepRefineResponse> {
  const document = prepMarkdown.trim();
  const asked = instruction.trim();
  if (document.length < 20) throw new Error('Prep document is too short to refine');
  if (asked.length < 2) throw new Error('Tell the agent what to change');
  try {
    return await prepRefineViaBackend({ request: { prep_markdown: document, instruction: asked } });
  } catch (error) {
    if (isQuotaExceededError(error)) throw new QuotaExceededError();
    throw error instanceof Error ? error : new Error(String(error));
  }
}

/** Reads the job description from a public careers page; the back end's failure text is passed on as it is. */
export async function fetchJobDescriptionFromUrl(url: string): Promise<PrepFetchJdResponse> {
  const address = url.trim();
  if (address === '') throw new Error('Enter a job posting URL');
  return prepFetchJdViaBackend({ request: { url: address } });
}
