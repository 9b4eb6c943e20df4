// English texts of the notes and meetings lists (settings.documents).
const documents = {
  loading: "Loading…",
  loadMore: "Load more",
  loadingMore: "Loading…",
  noResults: 'No results for "{{query}}"',
  unreadableOne: "1 entry could not be read",
  unreadableMany: "{{count}} entries could not be read",
  pinned: "Pinned",
  archived: "Archived",
  rename: "Rename",
  pin: "Pin",
  unpin: "Unpin",
  archive: "Archive",
  unarchive: "Unarchive",
  delete: "Delete",
  deleteFailed: "The entry could not be deleted.",
  renameFailed: "The entry could not be renamed.",
  updateFailed: "The entry could not be changed.",
  notes: {
    search: "Search notes…",
    empty: "No notes yet.",
    untitled: "Untitled note",
  },
  meetings: {
    search: "Search meetings…",
    empty: "No meetings yet.",
    untitled: "Untitled meeting",
  },
};

export type DocumentsTexts = typeof documents;
export default documents;
