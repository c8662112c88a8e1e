/**
 * Vectors kept as JSON text. A wiki search sends every stored chunk vector
 * to the back end; the database holds each one as the JSON text of its list
 * of numbers, so the page keeps that text and puts it into the message as it
 * is, instead of reading ten thousand lists into numbers and writing them out
 * again for every search.
 */

declare const VECTOR_JSON: unique symbol;

/** A text checked by `vectorJson`: it can go into a message as it is. */
export type VectorJson = string & { readonly [VECTOR_JSON]: true };

/**
 * The text when it can stand in a message for one list of numbers, else
 * null: it opens with "[" and closes with "]", and holds no other bracket,
 * no brace and no quote. Such a text can never change the message's shape
 * (end the list it sits in early, add a member): at worst it is not JSON or
 * holds something other than numbers, and the back end refuses the call
 * with the command's argument error. The back end reads every number, so
 * this only checks what keeps the shape, with searches the engine does
 * natively: a pattern over every character took over a second for a large
 * wiki in the web view, these take milliseconds.
 */
export function vectorJson(text: string): VectorJson | null {
  const last = text.length - 1;
  if (last < 1 || text[0] !== '[' || text[last] !== ']') return null;
  if (text.indexOf('[', 1) !== -1 || text.indexOf(']') !== last) return null;
  if (text.indexOf('{') !== -1 || text.indexOf('}') !== -1 || text.indexOf('"') !== -1) return null;
  return text as VectorJson;
}
