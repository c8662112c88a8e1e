import type { ChatMessage } from './conversations';

/** Length of the random part of conversation and request ids. */
export const CONVERSATION_ID_RANDOM_LENGTH = 9;

/** Up to 9 base-36 characters: the digits after the point of a random fraction. */
function randomPart(): string {
  return Math.random()
    .toString(36)
    .substring(2, 2 + CONVERSATION_ID_RANDOM_LENGTH);
}

/** "conv_<ms>_<random>", or "sysaudio_conv_<ms>_<random>" for interview mode. */
export function generateConversationId(kind = 'chat'): string {
  const prefix = kind === 'sysaudio' ? 'sysaudio_conv' : 'conv';
  return `${prefix}_${Date.now()}_${randomPart()}`;
}

export function generateMessageId(role: string, time: number = Date.now()): string {
  return `msg_${time}_${role}`;
}

export function generateRequestId(): string {
  return `req_${Date.now()}_${randomPart()}`;
}

/**
 * One question-and-answer pair ended at `time`: the answer is stamped 1 ms
 * after its question, so the pair keeps its order and its ids stay distinct.
 */
export function createExchangeMessages(
  question: string,
  answer: string,
  time: number = Date.now(),
): [ChatMessage, ChatMessage] {
  return [
    { id: generateMessageId('user', time), role: 'user', content: question, timestamp: time },
    { id: generateMessageId('assistant', time + 1), role: 'assistant', content: answer, timestamp: time + 1 },
  ];
}
