/**
 * The built page names its first script ahead of its style sheets. WebKit
 * then asks for the style sheets only once the script's bytes have come in,
 * and it runs the script only once the style sheets are there: named first,
 * the style sheets are asked for together with the script.
 */
const MODULE_SCRIPT = /^[ \t]*<script type="module"[^>]*><\/script>\n?/m;
const STYLESHEET = /^[ \t]*<link rel="stylesheet"[^>]*>\n?/gm;

/** The page with every style sheet named after its first module script moved ahead of that script. */
export function stylesheetsFirst(html: string): string {
  const script = MODULE_SCRIPT.exec(html);
  if (!script) return html;
  const before = html.slice(0, script.index);
  const after = html.slice(script.index);
  const sheets = after.match(STYLESHEET);
  if (!sheets) return html;
  return before + sheets.map((s) => (s.endsWith('\n') ? s : `${s}\n`)).join('') + after.replace(STYLESHEET, '');
}
