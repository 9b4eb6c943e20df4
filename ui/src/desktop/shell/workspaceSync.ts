import type { InvokeFn } from "../../lib/commands";

export interface WorkspaceSnippet {
  id: string;
  trigger: string;
  expansion: string;
}

// The shared workspace record as the pages use it.
export interface WorkspaceRecord {
  id: string;
  sharedLexiconEnabled: boolean;
  sharedSnippets: { id: string; trigger: string; expansion: string }[];
  sharedDictionary: { term: string }[];
  sharedTemplates: { name: string; prompt: string }[];
}

export const WORKSPACE_STORAGE_PREFIX = "quillora.workspace.";
export const WORKSPACE_SNIPPET_PREFIX = "workspace:";

const text = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter((e) => e && typeof e === "object") : []);

// The service's record (camelCase or snake_case members) in the page form; none when
// it names no workspace.
export function toWorkspaceRecord(raw: unknown): WorkspaceRecord | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const id = text(r.id);
  if (!id) return null;
  const lexicon = r.sharedLexiconEnabled ?? r.shared_lexicon_enabled;
  return {
    id,
    sharedLexiconEnabled: lexicon !== false,
    sharedSnippets: list(r.sharedSnippets ?? r.shared_snippets).map((s) => ({ id: text(s.id), trigger: text(s.trigger), expansion: text(s.expansion) })),
    sharedDictionary: list(r.sharedDictionary ?? r.shared_dictionary).map((d) => ({ term: text(d.term) })),
    sharedTemplates: list(r.sharedTemplates ?? r.shared_templates).map((t) => ({ name: text(t.name), prompt: text(t.prompt) })),
  };
}

export function wantedSnippets(record: WorkspaceRecord | null): WorkspaceSnippet[] {
  if (!record) return [];
  return record.sharedSnippets.map((s) => ({
    id: `${WORKSPACE_SNIPPET_PREFIX}${record.id}:${s.id}`,
    trigger: s.trigger,
    expansion: s.expansion,
  }));
}

export function snippetsKey(snippets: WorkspaceSnippet[]): string {
  return JSON.stringify(
    snippets
      .map((s) => ({ id: s.id, trigger: s.trigger, expansion: s.expansion }))
      .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)),
  );
}

export function currentWorkspaceSnippets(voiceSnippets: unknown): WorkspaceSnippet[] {
  return list(voiceSnippets)
    .map((s) => ({ id: text(s.id), trigger: text(s.trigger), expansion: text(s.expansion) }))
    .filter((s) => s.id.startsWith(WORKSPACE_SNIPPET_PREFIX));
}

export function wantedTerms(record: WorkspaceRecord | null): string[] {
  if (!record || !record.sharedLexiconEnabled) return [];
  return record.sharedDictionary.map((d) => d.term);
}

export function termsKey(terms: string[]): string {
  return JSON.stringify(terms.map((t) => t.trim()).filter((t) => t !== "").sort());
}

export interface WorkspaceSyncDeps {
  invoke: InvokeFn;
  reloadSettings: () => Promise<void>;
  logger?: Pick<Console, "error">;
}

// Keeps the backend's workspace snippets and terms in step with the record; a failed
// call is sent again on the next pass.
export function createWorkspaceSync(deps: WorkspaceSyncDeps) {
  const logger = deps.logger ?? console;
  let snippetsSent: string | null = null;
  let termsSent: string | null = null;
  return async function sync(record: WorkspaceRecord | null, voiceSnippets: unknown) {
    const wanted = wantedSnippets(record);
    const wantedKey = snippetsKey(wanted);
    if (wantedKey !== snippetsKey(currentWorkspaceSnippets(voiceSnippets)) && wantedKey !== snippetsSent) {
      snippetsSent = wantedKey;
      try {
        await deps.invoke("sync_workspace_voice_snippets", { snippets: wanted });
        await deps.reloadSettings();
      } catch (error) {
        snippetsSent = null;
        logger.error("Failed to sync workspace voice snippets:", error);
      }
    }
    const terms = wantedTerms(record);
    const key = termsKey(terms);
    if (key !== termsSent) {
      termsSent = key;
      try {
        await deps.invoke("sync_workspace_custom_words", { words: JSON.parse(key) as string[] });
      } catch (error) {
        termsSent = null;
        logger.error("Failed to sync workspace custom words:", error);
      }
    }
  };
}
