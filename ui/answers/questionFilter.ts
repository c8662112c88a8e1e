/**
 * Decides whether one interviewer transcript is worth an answer. Most
 * utterances are acknowledgements, fillers or fragments; this drops them with
 * word lists, a few phrase tests and three word-count thresholds. Pure: no
 * state, no settings.
 *
 * Word characters are the ASCII letters, the digits and "_". A phrase occurs
 * in a text where it stands between word boundaries (the start or end of the
 * text, or a change between a word character and any other character).
 */

/**
 * Fillers removed before anything is judged. Stripped longest first; phrases
 * of equal length go in this order, so the order matters.
 */
export const FILLER_PHRASES: readonly string[] = Object.freeze([
  'thank you so much',
  'thanks a lot',
  'thank you very much',
  'all right',
  'mm hmm',
  'uh huh',
  'uh-huh',
  'you know',
  'i see',
  'i got it',
  'got it',
  "that's fine",
  "that's it",
  'fair enough',
  'makes sense',
  'sounds good',
  'no problem',
  'of course',
  'go ahead',
  'go on',
  'thank you',
  'thanks',
  'awesome',
  'interesting',
  'perfect',
  'wonderful',
  'excellent',
  'continue',
  'understood',
  'noted',
  'alright',
  'absolutely',
  'definitely',
  'certainly',
  'literally',
  'basically',
  'actually',
  'okay',
  'right',
  'sure',
  'yeah',
  'yea',
  'yes',
  'yep',
  'yup',
  'cool',
  'nice',
  'great',
  'good',
  'fine',
  'well',
  'umm',
  'uhm',
  'hmm',
  'hm',
  'mhm',
  'uh',
  'um',
  'er',
  'ah',
  'oh',
  'like',
  'so',
  'ok',
]);

/** Openers that count only at the very beginning of the text. */
export const QUESTION_START: readonly string[] = Object.freeze([
  'what',
  'how',
  'why',
  'when',
  'where',
  'who',
  'which',
  'whose',
  'whom',
  'can you',
  'could you',
  'would you',
  'will you',
  'do you',
  'does',
  'did you',
  'have you',
  'had you',
  'are you',
  'is there',
  'was there',
  'were there',
  'tell me',
  'walk me through',
  'talk me through',
  'describe',
  'explain',
  'share',
  'give me',
  'show me',
  'let me ask',
  'curious about',
  'i wanted to ask',
  "i'd like to know",
  'can i ask',
  'may i ask',
]);

/**
 * Phrases that count anywhere in the text. The apostrophe of "what's your" is
 * optional: it counts as "whats your" too.
 */
export const QUESTION_ANYWHERE: readonly string[] = Object.freeze([
  "what's your",
  'what is your',
  'how many',
  'how long',
  'how much',
  'how about',
  'what about',
  'how was',
  'how is',
  'how were',
  'was it',
  'is it',
  'do you also',
  'do you have',
  'do you think',
  'are you comfortable',
  'are you working',
  'are you available',
  'would you be',
  'can you tell',
  'could you tell',
  'could you bring',
  'could you show',
  'any questions for me',
  'any questions for you',
  'experience with',
  'notice period',
  'expected salary',
  'show me',
  'bring it',
]);

/** Requests to show something, anywhere in the text. */
export const IMPERATIVE_ANYWHERE: readonly string[] = Object.freeze([
  'show me',
  'bring it',
  'let me see your',
  'could you bring',
  'could you show',
  'that you can show',
]);

/** Words that, making up a whole 4- or 5-word text, mark it as an acknowledgement. */
export const SHORT_ACK_WORDS: ReadonlySet<string> = new Set([
  'okay',
  'ok',
  'k',
  'thanks',
  'thank',
  'you',
  'great',
  'awesome',
  'yes',
  'yeah',
  'sure',
  'right',
  'interesting',
  'understood',
  'noted',
  'cool',
  'nice',
  'perfect',
  'fine',
  'good',
  'well',
  'mhm',
  'hmm',
]);

export type FilterReason =
  'empty' | 'filler_only' | 'acknowledgment' | 'question_mark' | 'question_pattern' | 'too_short' | 'substantive';

export interface FilterDecision {
  shouldProcess: boolean;
  /** For diagnostics only; never shown. */
  reason: FilterReason;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Stable sort: phrases of equal length keep their list order.
const FILLERS_LONGEST_FIRST: readonly RegExp[] = [...FILLER_PHRASES]
  .sort((a, b) => b.length - a.length)
  .map((phrase) => new RegExp(`\\s${escapeRegExp(phrase)}\\s`, 'g'));

function isWordChar(char: string | undefined): boolean {
  return char !== undefined && /^[A-Za-z0-9_]$/.test(char);
}

function isBoundary(text: string, index: number): boolean {
  if (index === 0 || index === text.length) return true;
  return isWordChar(text[index - 1]) !== isWordChar(text[index]);
}

function begins(text: string, opener: string): boolean {
  return text.startsWith(opener) && isBoundary(text, opener.length);
}

function occurs(text: string, phrase: string): boolean {
  for (let at = text.indexOf(phrase); at !== -1; at = text.indexOf(phrase, at + 1)) {
    if (isBoundary(text, at) && isBoundary(text, at + phrase.length)) return true;
  }
  return false;
}

function collapse(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

/**
 * Lower case; every character other than a word character, white space, an
 * apostrophe or a question mark becomes a space (accented letters and curly
 * apostrophes too); white space collapsed and trimmed.
 */
export function normalizeForFilter(text: string): string {
  return collapse(
    text
      .trim()
      .toLowerCase()
      .replace(/[^A-Za-z0-9_\s'?]/gu, ' '),
  );
}

/**
 * Removes every filler standing alone between white space. Each phrase's pass
 * takes the white space on both sides with the match, so of two equal
 * fillers in a row only the first goes in that pass. A filler glued to a
 * question mark or an apostrophe is not a separate word and stays.
 */
export function stripFillerPhrases(normalized: string): string {
  let text = ` ${normalized} `;
  for (const filler of FILLERS_LONGEST_FIRST) text = text.replace(filler, ' ');
  return collapse(text);
}

export function hasQuestionSignal(stripped: string): boolean {
  if (QUESTION_START.some((opener) => begins(stripped, opener))) return true;
  if (QUESTION_ANYWHERE.some((phrase) => occurs(stripped, phrase) || occurs(stripped, phrase.replace("'", '')))) {
    return true;
  }
  return IMPERATIVE_ANYWHERE.some((phrase) => occurs(stripped, phrase));
}

/** The first rule that applies decides. */
export function shouldProcessInterviewTranscript(transcript: string): FilterDecision {
  const trimmed = transcript.trim();
  if (trimmed === '') return { shouldProcess: false, reason: 'empty' };
  const stripped = stripFillerPhrases(normalizeForFilter(trimmed));
  if (stripped === '') return { shouldProcess: false, reason: 'filler_only' };
  const words = stripped.split(/\s+/);
  const signal = hasQuestionSignal(stripped);
  // The question mark is looked for in what was said, the signal in what is left.
  if (trimmed.includes('?')) {
    if (words.length <= 4 && !signal) return { shouldProcess: false, reason: 'acknowledgment' };
    return { shouldProcess: true, reason: 'question_mark' };
  }
  if (signal) return { shouldProcess: true, reason: 'question_pattern' };
  if (words.length < 4) return { shouldProcess: false, reason: 'too_short' };
  if (words.length <= 5 && words.every((word) => SHORT_ACK_WORDS.has(word))) {
    return { shouldProcess: false, reason: 'acknowledgment' };
  }
  if (words.length < 6) return { shouldProcess: false, reason: 'too_short' };
  return { shouldProcess: true, reason: 'substantive' };
}
