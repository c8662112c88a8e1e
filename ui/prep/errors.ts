/** Failure texts and streamed replies shared by the prep screens. */

/** An error's message when not blank (as it is), else a non-blank text value, else the fallback. */
export function toErrorMessage(error: unknown, fallback = 'Something went wrong'): string {
  if (error instanceof Error && error.message.trim() !== '') return error.message;
  if (typeof error === 'string' && error.trim() !== '') return error;
  return fallback;
}

/** Every chunk of a text stream joined in order, trimmed. */
export async function collectTextFromStream(stream: AsyncIterable<string>): Promise<string> {
  let text = '';
  for await (const chunk of stream) text += chunk;
  return text.trim();
}
