/** A file's text added to a field: after what is there, under a comment naming the file. */
export function mergeUploadedText(current: string, uploaded: string, fileName: string): string {
  const text = uploaded.trim();
  if (text === '') return current;
  if (current.trim() === '') return text;
  return `${current.trim()}\n\n<!-- ${fileName} -->\n${text}`;
}
