import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackendStandIn, type BackendStandIn } from '../testing/backend';
import {
  classifySection,
  deriveName,
  parseLlmPrepJson,
  parsePrepDocument,
  parsePrepMarkdown,
  PREP_PARSE_SYSTEM_PROMPT,
  splitMarkdownSections,
} from './parse';

describe('classifySection', () => {
  it.each([
    ['Job Description', 'job_description'],
    ['  jd  ', 'job_description'],
    ['Role: Staff Engineer', 'job_description'],
    ['Roles and duties', null],
    ['About the role', 'job_description'],
    ['The Role', 'job_description'],
    ['CV', 'resume'],
    ['Experience highlights', 'resume'],
    ['Experienced hires', null],
    ['Work history', 'resume'],
    ['Q&A:', 'prep_notes'],
    ['QA', 'prep_notes'],
    ['Company overview', 'prep_notes'],
    ['Companywide goals', null],
    ['Interview prep', 'prep_notes'],
    ['Misc', null],
    // The first kind in table order wins.
    ['Position and experience', 'job_description'],
  ] as const)('%j → %s', (heading, kind) => {
    expect(classifySection(heading)).toBe(kind);
  });
});

describe('deriveName', () => {
  it.each([
    ['# Acme — Staff\n## Notes', undefined, 'Acme — Staff'],
    ['## Only level two\n#Tight', 'Example Prep.MD', 'Example Prep'],
    ['no heading', 'notes.markdown', 'notes'],
    ['no heading', 'cv.TXT', 'cv'],
    ['no heading', '  .md', 'Interview prep'],
    ['no heading', undefined, 'Interview prep'],
    ['#   \nbody', 'x.md', 'x'],
    [`# ${'n'.repeat(130)}`, undefined, 'n'.repeat(120)],
  ] as const)('%j with file %j → %j', (text, file, name) => {
    expect(deriveName(text, file)).toBe(name);
  });
});

describe('splitMarkdownSections', () => {
  it('keys sections by heading; a repeated heading keeps the later body in the first place', () => {
    const text = 'intro\r\n# Notes\r\nfirst\n## Empty\n\n### Role\nr\n#### deep\nd\n## Notes\nsecond';
    expect([...splitMarkdownSections(text)]).toEqual([
      ['Notes', 'second'],
      ['Role', 'r\n#### deep\nd'],
    ]);
  });

  it('gives the whole text as "body" without headings', () => {
    expect([...splitMarkdownSections('  just text\n#hashtag  ')]).toEqual([['body', 'just text\n#hashtag']]);
  });
});

describe('parsePrepMarkdown', () => {
  it.each([
    {
      what: 'no heading: all prep notes',
      text: 'Say hi.\nAsk about the team.',
      fields: { job_description: '', resume: '', prep_notes: 'Say hi.\nAsk about the team.' },
    },
    {
      what: 'classified and set-aside sections',
      text: '## Job Description\nBuild APIs\n## Experience\nTen years\n## Company overview\nFintech\n# Misc\nBring water',
      fields: {
        job_description: 'Build APIs',
        resume: 'Ten years',
        prep_notes: 'Fintech\n\n## Misc\n\nBring water',
      },
    },
    {
      what: 'two bodies of one kind joined by a blank line',
      text: '## Role\nA\n## Position\nB',
      fields: { job_description: 'A\n\nB', resume: '', prep_notes: '' },
    },
    {
      what: 'headings with empty bodies only: the whole text',
      text: '# Title\n## Notes\n## Resume\n',
      fields: { job_description: '', resume: '', prep_notes: '# Title\n## Notes\n## Resume' },
    },
    {
      what: 'text before the first heading is in no field',
      text: 'Preamble\n## Resume\nCV text',
      fields: { job_description: '', resume: 'CV text', prep_notes: '' },
    },
  ])('$what', ({ text, fields }) => {
    expect(parsePrepMarkdown(text, 'f.md')).toMatchObject(fields);
  });

  it.each([
    [40_000, 'full'],
    [40_001, 'rag'],
  ] as const)('%i characters recommend %s', (n, strategy) => {
    const parsed = parsePrepMarkdown(`\r\n ${'x'.repeat(n)} \r\n`);
    expect(parsed.totalChars).toBe(n);
    expect(parsed.recommendedStrategy).toBe(strategy);
  });
});

describe('parseLlmPrepJson', () => {
  it('reads the object inside prose, trimming fields and defaulting missing ones', () => {
    const reply = 'Sure! Here it is:\n{"profile_name": " Acme — SRE ", "company": "Acme", "role": 3}\nHope that helps {:}';
    expect(() => parseLlmPrepJson(reply)).toThrow(); // the last brace is in the prose
    expect(parseLlmPrepJson('Sure:\n{"profile_name": " Acme — SRE ", "company": "Acme", "role": 3}\nDone.')).toEqual({
      profile_name: 'Acme — SRE',
      company: 'Acme',
      role: '',
      interviewer: '',
      job_description: '',
      resume: '',
      interview_brief: '',
    });
  });

  it.each([
    ['no braces at all', 'Model did not return JSON'],
    ['} backwards {', 'Model did not return JSON'],
    ['{"profile_name": "   "}', 'Model JSON missing profile_name'],
    ['{"company": "Acme"}', 'Model JSON missing profile_name'],
    ['{"profile_name": 5}', 'Model JSON missing profile_name'],
    ['{"profile_name": "x",}', SyntaxError],
  ] as const)('%j fails', (reply, failure) => {
    expect(() => parseLlmPrepJson(reply)).toThrow(failure);
  });
});

describe('parsePrepDocument', () => {
  let backend: BackendStandIn;
  beforeEach(() => {
    backend = installBackendStandIn();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  const doc = '# Heading name\n## Job Description\nHeuristic JD\n## Resume\nHeuristic CV\n## Notes\nN';
  const sentBody = () => {
    const [call] = backend.callsOf('chat_stream_via_backend');
    return call!.requestBody;
  };

  it('lays the model fields over the heading parse and joins the interviewer into the brief', async () => {
    backend.state.chatAnswer = `Here you go:\n${JSON.stringify({
      profile_name: 'Acme — Data Lead',
      company: 'Acme',
      role: 'Data Lead',
      interviewer: 'Head of Data',
      job_description: '',
      resume: 'Model CV',
      interview_brief: 'Two rounds.',
    })}\nGood luck!`;
    const parsed = await parsePrepDocument({ content: doc, fileName: 'acme.md' });
    expect(parsed).toEqual({
      ...parsePrepMarkdown(doc, 'acme.md'),
      name: 'Acme — Data Lead',
      company: 'Acme',
      role: 'Data Lead',
      interviewer: 'Head of Data',
      job_description: 'Heuristic JD',
      resume: 'Model CV',
      interview_brief: 'Two rounds. Interviewer: Head of Data',
      parsedWith: 'llm',
    });
  });

  it('sends the prompt alone as the system text and the file under a header as the question', async () => {
    backend.state.chatAnswer = '{"profile_name": "P"}';
    await parsePrepDocument({ content: '  body text  ' });
    const body = JSON.stringify(sentBody());
    expect(body).toContain(JSON.stringify(PREP_PARSE_SYSTEM_PROMPT));
    expect(body).toContain(JSON.stringify('File name: prep.md\n\n---\n\nbody text'));
  });

  it('sends at most 55,000 characters with the truncation note', async () => {
    backend.state.chatAnswer = '{"profile_name": "P"}';
    const long = 'a'.repeat(55_000) + 'b'.repeat(5_000);
    await parsePrepDocument({ content: long, fileName: 'big.md' });
    const body = JSON.stringify(sentBody());
    const expected = `File name: big.md\n\n---\n\n${'a'.repeat(55_000)}\n\n[Document truncated for parsing — full text is still stored for the interview.]`;
    expect(body.includes(JSON.stringify(expected))).toBe(true);
  });

  it.each([
    ['a reply without braces', () => void (backend.state.chatAnswer = 'I cannot help with that.')],
    ['broken JSON', () => void (backend.state.chatAnswer = '{"profile_name": "x"')],
    ['a reply without a profile name', () => void (backend.state.chatAnswer = '{"company": "Acme"}')],
    ['an empty reply', () => backend.handle('chat_stream_via_backend', () => '')],
    [
      'a quota failure',
      () =>
        backend.handle('chat_stream_via_backend', () => {
          throw 'Server error (402 Payment Required): quota_exceeded';
        }),
    ],
  ])('%s gives the heading parse', async (_, arrange) => {
    arrange();
    const parsed = await parsePrepDocument({ content: doc, fileName: 'acme.md' });
    expect(parsed).toMatchObject({
      name: 'Heading name',
      job_description: 'Heuristic JD',
      company: '',
      interview_brief: '',
      parsedWith: 'heuristic',
    });
  });

  it('asks nothing when the AI parse is off', async () => {
    expect(await parsePrepDocument({ content: doc, useLlm: false })).toMatchObject({ parsedWith: 'heuristic' });
    expect(backend.callsOf('chat_stream_via_backend')).toEqual([]);
  });
});
