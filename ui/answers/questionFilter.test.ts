import { describe, expect, it } from 'vitest';
import {
  FILLER_PHRASES,
  hasQuestionSignal,
  IMPERATIVE_ANYWHERE,
  normalizeForFilter,
  QUESTION_ANYWHERE,
  QUESTION_START,
  SHORT_ACK_WORDS,
  shouldProcessInterviewTranscript,
  stripFillerPhrases,
  type FilterReason,
} from './questionFilter';

describe('the word lists', () => {
  it('hold 64 fillers, 36 openers, 30 and 6 anywhere phrases and 23 acknowledgement words', () => {
    expect([
      FILLER_PHRASES.length,
      QUESTION_START.length,
      QUESTION_ANYWHERE.length,
      IMPERATIVE_ANYWHERE.length,
      SHORT_ACK_WORDS.size,
    ]).toEqual([64, 36, 30, 6, 23]);
    expect(FILLER_PHRASES.slice(0, 3)).toEqual(['thank you so much', 'thanks a lot', 'thank you very much']);
    expect(FILLER_PHRASES.at(-1)).toBe('ok');
  });
});

describe('normalizeForFilter and stripFillerPhrases', () => {
  it.each([
    ['  Okay,\tGREAT!\n', 'okay great', ''],
    ['Uh-huh.', 'uh huh', ''],
    ['That’s fine', 'that s fine', 'that s'],
    ["That's fine", "that's fine", ''],
    ['¿Cuántos años?', 'cu ntos a os?', 'cu ntos a os?'],
    ['snake_case 42', 'snake_case 42', 'snake_case 42'],
    // Glued to a question mark, a filler is no separate word.
    ['okay? okay', 'okay? okay', 'okay?'],
    ['ok ok', 'ok ok', 'ok'],
    ['ok ok ok', 'ok ok ok', 'ok'],
    ['right right right right', 'right right right right', 'right right'],
    // "i got it" (8) goes before "got it" (6); "i see" before "yeah".
    ['yeah i got it so', 'yeah i got it so', ''],
    ['so what about it', 'so what about it', 'what about it'],
  ])('%j → %j → %j', (text, normalized, stripped) => {
    expect(normalizeForFilter(text)).toBe(normalized);
    expect(stripFillerPhrases(normalized)).toBe(stripped);
  });

  it('removes longer fillers before shorter ones that share a word', () => {
    // "thank you" (9) before "you know" (8); "that's fine" (11) before "fine" (4).
    expect(stripFillerPhrases('thank you know')).toBe('know');
    expect(stripFillerPhrases("that's fine")).toBe('');
    expect(stripFillerPhrases('i got it')).toBe('');
  });
});

describe('hasQuestionSignal', () => {
  it.each([
    ['what', true],
    ["what's up", true],
    ['whatever you prefer', false],
    ['and then what happened after that', false],
    ['so whats your notice', true],
    ["tell me what's your plan", true],
    ['i think it was it', true],
    ['please let me see your code', true],
    ['something that you can show', true],
    ['is there', true],
    ['this is there', false],
    ['how many', true],
    ['showme', false],
  ])('%j → %s', (text, signal) => {
    expect(hasQuestionSignal(text)).toBe(signal);
  });
});

describe('shouldProcessInterviewTranscript', () => {
  it.each<[string, FilterReason]>([
    ['', 'empty'],
    ['   ', 'empty'],
    ['Okay, great, thanks!', 'filler_only'],
    ['Yeah, I see.', 'filler_only'],
    ['Thank you so much', 'filler_only'],
    ['Uh-huh.', 'filler_only'],
    ['ok ok', 'too_short'],
    ['ok ok ok', 'too_short'],
    ['right right right right', 'too_short'],
    ['Hmm?', 'acknowledgment'],
    ['yes?', 'acknowledgment'],
    ['Really?', 'acknowledgment'],
    ['Is that right?', 'acknowledgment'],
    ['Got it, next one?', 'acknowledgment'],
    ['Why?', 'question_mark'],
    ['how', 'question_pattern'],
    ["Sounds good, so what's your notice period", 'question_pattern'],
    ['Tell me about yourself', 'question_pattern'],
    ['Describe a time you failed', 'question_pattern'],
    ['Experience with Kubernetes', 'question_pattern'],
    ['Could you show me your screen', 'question_pattern'],
    ['whatever you prefer', 'too_short'],
    ['you you you you', 'acknowledgment'],
    ['you you you you you', 'acknowledgment'],
    ['you you you you you you', 'substantive'],
    ['I worked on payments at a bank', 'substantive'],
    ['and then what happened after that', 'substantive'],
    ['That’s fine', 'too_short'],
    ["That's fine", 'filler_only'],
    ['¿Cuántos años?', 'acknowledgment'],
    ['Was ist Ihre Erfahrung?', 'acknowledgment'],
    ['¿Qué experiencia tienes con bases de datos?', 'question_mark'],
    // Five words with a question mark pass without a signal.
    ['the payments team last year?', 'question_mark'],
    ['we shipped it last year', 'too_short'],
    ['thank you thank you thank you', 'too_short'],
  ])('%j → %s', (transcript, reason) => {
    const accepted = ['question_mark', 'question_pattern', 'substantive'].includes(reason);
    expect(shouldProcessInterviewTranscript(transcript)).toEqual({ shouldProcess: accepted, reason });
  });
});
