import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn, type BackendStandIn } from '../../testing/backend';
import { GENERATOR_SYSTEM_PROMPT, generateSystemPromptWithProvider, parseGeneratedPrompt } from './generator';

describe('parseGeneratedPrompt', () => {
  it.each([
    ['a bare object', '{"prompt_name":"Coach","system_prompt":"Be kind."}', { name: 'Coach', text: 'Be kind.' }],
    [
      'text around the object, values trimmed',
      'Sure! Here it is:\n{"prompt_name":"  Coach ","system_prompt":" Be kind. "}\nEnjoy.',
      { name: 'Coach', text: 'Be kind.' },
    ],
    ['no braces', 'I cannot do that.', 'Model did not return JSON. Try again or rephrase your request.'],
    ['only a closing brace before an opening one', '} {', 'Model did not return JSON. Try again or rephrase your request.'],
    [
      'two objects read as one span',
      '{"prompt_name":"A","system_prompt":"x"} {"prompt_name":"B"}',
      'Could not parse model output as JSON.',
    ],
    ['a blank name', '{"prompt_name":"  ","system_prompt":"x"}', 'Model JSON missing prompt_name or system_prompt.'],
    ['no prompt', '{"prompt_name":"A"}', 'Model JSON missing prompt_name or system_prompt.'],
    [
      'a name that is not text',
      '{"prompt_name":3,"system_prompt":"x"}',
      'Model JSON missing prompt_name or system_prompt.',
    ],
  ])('%s', (_case, text, expected) => {
    if (typeof expected === 'string') expect(() => parseGeneratedPrompt(text)).toThrow(expected);
    else expect(parseGeneratedPrompt(text)).toEqual({ prompt_name: expected.name, system_prompt: expected.text });
  });
});

describe('generateSystemPromptWithProvider', () => {
  let backend: BackendStandIn;
  beforeEach(() => {
    backend = installBackendStandIn();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('sends the raw generator request and reads the streamed answer', async () => {
    backend.state.chatAnswer = 'Here: {"prompt_name": "Design Coach", "system_prompt": "Answer with trade-offs."}';
    await expect(generateSystemPromptWithProvider('  help with system design  ')).resolves.toEqual({
      prompt_name: 'Design Coach',
      system_prompt: 'Answer with trade-offs.',
    });
    const [call] = backend.callsOf('chat_stream_via_backend');
    expect(call!.requestBody).toEqual({
      stream: true,
      messages: [
        { role: 'system', content: GENERATOR_SYSTEM_PROMPT },
        { role: 'user', content: [{ type: 'text', text: 'help with system design' }] },
      ],
    });
  });

  it('has the exact instruction text', () => {
    expect(GENERATOR_SYSTEM_PROMPT.split('\n')).toEqual([
      'You write system prompts for AI assistants.',
      '',
      "Given the user's description, respond with ONLY a JSON object (no markdown fences, no commentary) in this exact shape:",
      '{"prompt_name":"Short Title 3-6 Words","system_prompt":"Full system prompt text for the assistant"}',
      '',
      'The system_prompt should be clear, actionable, and ready to use as a system message.',
    ]);
  });

  const refuse = (text: string) => () => {
    throw text;
  };
  it.each([
    // The command ends without a chunk.
    ['a blank answer', () => '   ', 'Empty response from AI provider.'],
    ['a used-up quota', refuse('quota_exceeded'), 'quota_exceeded'],
    [
      'an unreachable service',
      refuse('Failed to make chat request: Connection refused'),
      "Can't reach Halvore servers. Check your connection and try again.",
    ],
  ])('fails on %s with its text', async (_case, handler, message) => {
    backend.handle('chat_stream_via_backend', handler);
    await expect(generateSystemPromptWithProvider('a coach')).rejects.toThrow(message);
  });
});
