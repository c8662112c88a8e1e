/**
 * The answer road as callers use it: the request assembled from the
 * question, the profile and the wiki, then streamed from the service.
 */
import { createFetchAIResponse, type AnswerStreamRequest } from './answerRequest';
import { buildManagedChatRequestBody } from './assembly';
import { fetchHalvoreAIResponse, formatManagedAiError } from './managed';

export const fetchAIResponse = createFetchAIResponse({
  fetchHalvoreAIResponse: ({ signal, ...input }: AnswerStreamRequest) =>
    fetchHalvoreAIResponse({ requestBody: buildManagedChatRequestBody(input), signal }),
  formatManagedAiError,
});
