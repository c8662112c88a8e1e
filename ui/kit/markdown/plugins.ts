import type { Root } from 'mdast';
import { visit } from 'unist-util-visit';

/**
 * Raw HTML in markdown from outside (AI answers, wiki files) is shown as the
 * text it is, never parsed into elements.
 */
export function remarkHtmlAsText() {
  return (tree: Root) => {
    visit(tree, 'html', (node, index, parent) => {
      if (parent === undefined || index === undefined) return;
      parent.children[index] = { type: 'text', value: node.value } as never;
    });
  };
}
