// The meetings list: paged, searched, and read again when a dictation made or grew a meeting.
import { useEffect, useState } from "react";
import { createCommands, type MeetingEntry } from "../../../lib/bindings";
import type { InvokeFn } from "../../../lib/commands";
import type { ListenFn } from "../../../lib/events";
import { invoke } from "../../../lib/bridge";
import { onMeetingCreated, onMeetingSegmentAdded } from "../../../lib/pageEvents";
import { DocumentList } from "./DocumentList";
import { createDocumentList, type DocumentListDeps } from "./documentList";

export function meetingsListDeps(call: InvokeFn = invoke): DocumentListDeps<MeetingEntry> {
  const commands = createCommands(call);
  return {
    page: (limit, after, search) =>
      commands.getMeetingsPaginated(limit, after?.archived ?? null, after?.pinned ?? null, after?.updatedAt ?? null, after?.id ?? null, search),
    remove: (id) => commands.deleteMeeting(id),
    rename: (id, title) => commands.renameMeeting(id, title),
    setPinned: (id, pinned) => commands.setMeetingPinned(id, pinned),
    setArchived: (id, archived) => commands.setMeetingArchived(id, archived),
  };
}

export function MeetingsPage({ call, listen }: { call?: InvokeFn; listen?: ListenFn }) {
  const [store] = useState(() => createDocumentList(meetingsListDeps(call)));
  useEffect(() => {
    void store.getState().load();
    const refresh = () => void store.getState().refresh();
    const stops = [onMeetingCreated(refresh, listen), onMeetingSegmentAdded(refresh, listen)];
    return () => {
      for (const stop of stops) stop();
      store.getState().dispose();
    };
  }, [store, listen]);
  return <DocumentList store={store} kind="meetings" />;
}
