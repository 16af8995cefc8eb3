// Marks over places of the editor's text that are drawn, never written: decorations of a plugin
// added to a running editor. Setting them is a transaction without steps, so the document, its
// history and the autosave never see them; edits move them along with the text.
import type { Editor } from '@tiptap/react';
import { Plugin, PluginKey, type EditorState } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

export interface MarkedPlace {
  from: number;
  to: number;
  className: string;
}

export interface PlaceMarks {
  /** Replaces the marks with these places (out-of-range places are left out). */
  set(places: readonly MarkedPlace[]): void;
  clear(): void;
  /** Removes the plugin from the editor. */
  detach(): void;
}

export function attachPlaceMarks(editor: Editor, name: string): PlaceMarks {
  const key = new PluginKey<DecorationSet>(name);
  const plugin = new Plugin<DecorationSet>({
    key,
    state: {
      init: () => DecorationSet.empty,
      apply(tr, set) {
        const next = tr.getMeta(key) as DecorationSet | undefined;
        return next ?? set.map(tr.mapping, tr.doc);
      },
    },
    props: {
      decorations: (state: EditorState) => key.getState(state),
    },
  });
  editor.registerPlugin(plugin);

  const dispatch = (places: readonly MarkedPlace[]) => {
    if (editor.isDestroyed) return;
    const { doc, tr } = editor.state;
    const size = doc.content.size;
    const decorations = places
      .filter((p) => p.from >= 0 && p.to > p.from && p.to <= size)
      .map((p) => Decoration.inline(p.from, p.to, { class: p.className }));
    editor.view.dispatch(tr.setMeta(key, DecorationSet.create(doc, decorations)).setMeta('addToHistory', false));
  };

  return {
    set: dispatch,
    clear: () => dispatch([]),
    detach: () => {
      if (!editor.isDestroyed) editor.unregisterPlugin(key);
    },
  };
}
