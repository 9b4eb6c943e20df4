import type { DocumentsTexts } from "./Documents.en";

// French texts of the notes and meetings lists (settings.documents).
const documents: DocumentsTexts = {
  loading: "Chargement…",
  loadMore: "Charger plus",
  loadingMore: "Chargement…",
  noResults: "Aucun résultat pour « {{query}} »",
  unreadableOne: "1 entrée n’a pas pu être lue",
  unreadableMany: "{{count}} entrées n’ont pas pu être lues",
  pinned: "Épinglé",
  archived: "Archivé",
  rename: "Renommer",
  pin: "Épingler",
  unpin: "Désépingler",
  archive: "Archiver",
  unarchive: "Désarchiver",
  delete: "Supprimer",
  deleteFailed: "L’entrée n’a pas pu être supprimée.",
  renameFailed: "L’entrée n’a pas pu être renommée.",
  updateFailed: "L’entrée n’a pas pu être modifiée.",
  notes: {
    search: "Rechercher des notes…",
    empty: "Aucune note pour l’instant.",
    untitled: "Note sans titre",
  },
  meetings: {
    search: "Rechercher des réunions…",
    empty: "Aucune réunion pour l’instant.",
    untitled: "Réunion sans titre",
  },
};

export default documents;
