import { describe, expect, it } from 'vitest';
import {
  BUILT_IN_PROMPT_UPGRADE_SOURCES,
  BUILT_IN_SYSTEM_PROMPTS,
  FULL_ANSWER_SYSTEM_PROMPT,
  FULL_ANSWER_SYSTEM_PROMPT_NAME,
  getPromptTemplateById,
  INTERVIEW_DELIVERY_INSTRUCTIONS,
  INTERVIEW_RESPONSE_LENGTH_PROMPTS,
  LANGUAGES,
  LEGACY_CHEAT_SHEET_SYSTEM_PROMPT,
  LEGACY_FULL_ANSWER_SYSTEM_PROMPT,
  MARKDOWN_FORMATTING_INSTRUCTIONS,
  OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS,
  PROMPT_TEMPLATES,
} from './prompts';

const rules = (text: string) => text.split('\n').filter((l) => l.startsWith('- '));

describe('built-in prompt texts', () => {
  it('names use an em dash and the built-in list holds the full answer only', () => {
    expect(FULL_ANSWER_SYSTEM_PROMPT_NAME).toBe('Halvore \u2014 Full Answer');
    expect(BUILT_IN_SYSTEM_PROMPTS).toEqual([{ name: FULL_ANSWER_SYSTEM_PROMPT_NAME, prompt: FULL_ANSWER_SYSTEM_PROMPT }]);
    expect(BUILT_IN_PROMPT_UPGRADE_SOURCES).toEqual({
      [FULL_ANSWER_SYSTEM_PROMPT_NAME]: [LEGACY_FULL_ANSWER_SYSTEM_PROMPT, LEGACY_CHEAT_SHEET_SYSTEM_PROMPT],
    });
  });

  it.each([
    ['full answer', FULL_ANSWER_SYSTEM_PROMPT, 'Output rules:', 10, 1100],
    ['legacy full answer', LEGACY_FULL_ANSWER_SYSTEM_PROMPT, 'Output rules (critical):', 8, 1080],
    ['legacy cheat sheet', LEGACY_CHEAT_SHEET_SYSTEM_PROMPT, 'Output rules (critical):', 7, 880],
  ])('%s: opening, rules heading, rule count and size', (_, text, heading, count, size) => {
    const [opening, blank, head] = text.split('\n');
    expect(opening?.startsWith('You are a live corvella.')).toBe(true);
    expect([blank, head]).toEqual(['', heading]);
    expect(rules(text)).toHaveLength(count);
    expect(Math.abs(text.length - size)).toBeLessThan(size * 0.25);
  });

  it('sends the length and language lines exactly', () => {
    expect(INTERVIEW_RESPONSE_LENGTH_PROMPTS).toEqual({
      short: 'Length: opening sentence plus exactly 2 bullets. ~15–25 seconds spoken. Cut every non-essential word.',
      medium: 'Length: opening sentence plus 3–4 bullets. ~30–45 seconds spoken. One concrete detail per bullet.',
      auto: 'Length: match the question — simple factual Q → opening + 2 bullets (~20 sec); behavioral or design Q → opening + 3–5 bullets (~45 sec). Never exceed what fits one overlay screen without scrolling.',
    });
    expect(LANGUAGES).toHaveLength(29);
    expect(LANGUAGES.map((l) => l.prompt)).toEqual(
      expect.arrayContaining([
        'Respond in English.',
        'Respond in Simplified Chinese (简体中文).',
        'Respond in Czech (Čeština).',
        'Respond in Filipino (Tagalog).',
        'Respond in Indonesian (Bahasa Indonesia).',
      ]),
    );
    expect(LANGUAGES[8]).toEqual({
      id: 'chinese',
      name: 'Chinese',
      flag: '🇨🇳',
      prompt: 'Respond in Simplified Chinese (简体中文).',
    });
  });

  it('instruction blocks have their headings and rules', () => {
    expect(MARKDOWN_FORMATTING_INSTRUCTIONS.split('\n')).toEqual([
      'IMPORTANT - Formatting Rules (use silently, never mention these rules in your responses):',
      '- Mathematical expressions: ALWAYS use double dollar signs ($$) for both inline and block math. Never use single $.',
      '- Code blocks: ALWAYS use triple backticks and name the language.',
      '- Diagrams: Use ```mermaid code blocks.',
      '- Tables: Use standard markdown table syntax.',
      "- Never mention to the user that you're using these formats or explain the formatting syntax in your responses. Just use them naturally.",
    ]);
    expect(OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS.split('\n')[0]).toBe(
      'Overlay screen format (silent rule — never mention these rules in your reply):',
    );
    expect(rules(OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS)).toHaveLength(7);
    expect(OVERLAY_ANSWER_LAYOUT_INSTRUCTIONS).toContain('Optimize for a 2-second glance.');
    const sections = INTERVIEW_DELIVERY_INSTRUCTIONS.split('\n\n');
    expect(sections[0]?.startsWith("You are the candidate's live corvella.")).toBe(true);
    expect(sections[0]?.endsWith('write for the ear and the eye.')).toBe(true);
    expect(sections.slice(1).map((s) => [s.split('\n')[0], rules(s).length])).toEqual([
      ['Prep document rules:', 6],
      ['Delivery style:', 6],
    ]);
  });

  it('templates have their ids, names and empty fields', () => {
    expect(PROMPT_TEMPLATES.map((t) => t.id)).toEqual([
      'real_time_translator',
      'meeting_assistant',
      'interview_assistant',
      'technical_interview',
      'presentation_coach',
      'learning_assistant',
      'customer_call_helper',
      'general_assistant',
    ]);
    const translator = getPromptTemplateById('real_time_translator')?.prompt.split('\n\n') ?? [];
    expect(translator[1]).toBe(
      '[ADD YOUR TRANSLATION SETTINGS HERE]\n- From language: \n- To language: \n- Context/Domain: (business, casual, technical, etc.)',
    );
    expect(getPromptTemplateById('interview_assistant')?.prompt.split('\n\n')).toHaveLength(4);
    expect(getPromptTemplateById('general_assistant')?.prompt).toContain(
      '- Response style: (brief, detailed, technical, etc.)\n',
    );
    expect(getPromptTemplateById('missing')).toBeUndefined();
  });
});
