// The notes list: paged, searched, and read again when a dictation made or grew a note.
import { useEffect, useState } from "react";
import { createCommands, type NoteEntry } from "../../../lib/bindings";
import type { InvokeFn } from "../../../lib/commands";
import type { ListenFn } from "../../../lib/events";
import { invoke } from "../../../lib/bridge";
import { onNoteCreated, onNoteSegmentAdded } from "../../../lib/pageEvents";
import { DocumentList } from "./DocumentList";
import { createDocumentList, type DocumentListDeps } from "./documentList";

export function notesListDeps(call: InvokeFn = invoke): DocumentListDeps<NoteEntry> {
  const commands = createCommands(call);
  return {
    page: (limit, after, search) =>
      commands.getNotesPaginated(limit, after?.archived ?? null, after?.pinned ?? null, after?.updatedAt ?? null, after?.id ?? null, search),
    remove: (id) => commands.deleteNote(id),
    rename: (id, title) => commands.renameNote(id, title),
    setPinned: (id, pinned) => commands.setNotePinned(id, pinned),
    setArchived: (id, archived) => commands.setNoteArchived(id, archived),
  };
}

export function NotesPage({ call, listen }: { call?: InvokeFn; listen?: ListenFn }) {
  const [store] = useState(() => createDocumentList(notesListDeps(call)));
  useEffect(() => {
    void store.getState().load();
    const refresh = () => void store.getState().refresh();
    const stops = [onNoteCreated(refresh, listen), onNoteSegmentAdded(refresh, listen)];
    return () => {
      for (const stop of stops) stop();
      store.getState().dispose();
    };
  }, [store, listen]);
  return <DocumentList store={store} kind="notes" />;
}
