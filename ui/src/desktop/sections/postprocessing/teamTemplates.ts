// The signed-in user's shared workspace templates: from the session's workspace, else
// from the copy the shell keeps in local storage.
import { useMemo } from "react";
import { useAuth } from "../../../auth";
import { toWorkspaceRecord, WORKSPACE_STORAGE_PREFIX } from "../../shell/workspaceSync";

export interface TeamTemplate {
  name: string;
  prompt: string;
}

export function teamTemplatesOf(sessionWorkspace: unknown, stored: string | null): TeamTemplate[] {
  let record = toWorkspaceRecord(sessionWorkspace);
  if (!record && stored) {
    try {
      record = toWorkspaceRecord(JSON.parse(stored));
    } catch {
      record = null;
    }
  }
  return (record?.sharedTemplates ?? []).filter((t) => t.name.trim() !== "" || t.prompt.trim() !== "");
}

export function useTeamTemplates(): TeamTemplate[] {
  const userId = useAuth((s) => s.session?.user?.id ?? null);
  const workspace = useAuth((s) => (s.session as { workspace?: unknown } | null)?.workspace);
  return useMemo(() => {
    let stored: string | null = null;
    try {
      if (userId) stored = window.localStorage.getItem(`${WORKSPACE_STORAGE_PREFIX}${userId}`);
    } catch {
      stored = null;
    }
    return teamTemplatesOf(workspace, stored);
  }, [userId, workspace]);
}
