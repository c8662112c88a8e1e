// Loaded only when an answer contains display math: KaTeX and its fonts are
// large.
import 'katex/dist/katex.min.css';
import rehypeKatex from 'rehype-katex';
import remarkMath from 'remark-math';

export { rehypeKatex, remarkMath };
