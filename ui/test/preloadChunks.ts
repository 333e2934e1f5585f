// The app loads the Markdown renderer and the SDKs on first use. A test that renders an
// answer or starts a request should not also pay for transforming those modules on a
// loaded machine, or its waits measure the machine: they are loaded once, up front.
// (Files that run without a DOM load only the SDKs: the renderer's imports need a window.)
await Promise.all([
  import('@anthropic-ai/sdk'),
  import('groq-sdk'),
  ...(typeof window === 'undefined'
    ? []
    : [import('../src/views/markdown/AnswerBlocks'), import('../src/sources/extract')]),
]);
