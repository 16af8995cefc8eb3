// A stored article body read into the editor's document model without an editor: the imported
// text of the comparison, and the fixtures of the tests.
import { getSchema } from '@tiptap/react';
import { DOMParser as ProseParser, type Node as ProseNode, type Schema } from '@tiptap/pm/model';

import { articleExtensions } from '../editor/RichTextEditor';
import { toEditorMarkup } from '../editor/editorMarkup';

let schema: Schema | undefined;

/** The body (plain text or markup) read the way the editor reads it. */
export function articleDoc(content: string): ProseNode {
  schema ??= getSchema(articleExtensions);
  // An inert document: nothing in the markup loads or runs while it is read.
  const html = new DOMParser().parseFromString(toEditorMarkup(content), 'text/html');
  return ProseParser.fromSchema(schema).parse(html.body);
}
