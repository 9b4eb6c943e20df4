import { describe, expect, it, vi } from "vitest";
import { createWorkspaceSync, toWorkspaceRecord } from "./workspaceSync";
import { fakeBackend, quietLogger } from "../../test/testBackend";

const record = toWorkspaceRecord({
  id: "w1",
  shared_snippets: [{ id: "s2", trigger: "sig", expansion: "Best, Ann" }, { id: "s1", trigger: "addr", expansion: "1 Main St" }],
  sharedDictionary: [{ term: " Quillora " }, { term: "" }, { term: "Acme" }],
});

function setup(table: Record<string, unknown> = { sync_workspace_voice_snippets: null, sync_workspace_custom_words: null }) {
  const backend = fakeBackend(table);
  const reloadSettings = vi.fn(async () => {});
  const logger = quietLogger();
  return { backend, reloadSettings, logger, sync: createWorkspaceSync({ invoke: backend.invoke, reloadSettings, logger }) };
}

describe("workspace synchronisation", () => {
  it("sends prefixed snippets and trimmed sorted terms once", async () => {
    const { backend, reloadSettings, sync } = setup();
    await sync(record, [{ id: "mine", trigger: "x", expansion: "y" }]);
    await sync(record, []);
    expect(backend.calls("sync_workspace_voice_snippets")).toEqual([
      {
        snippets: [
          { id: "workspace:w1:s2", trigger: "sig", expansion: "Best, Ann" },
          { id: "workspace:w1:s1", trigger: "addr", expansion: "1 Main St" },
        ],
      },
    ]);
    expect(reloadSettings).toHaveBeenCalledTimes(1);
    expect(backend.calls("sync_workspace_custom_words")).toEqual([{ words: ["Acme", "Quillora"] }]);
  });

  it("sends nothing when the backend already holds the snippets in another order", async () => {
    const { backend, sync } = setup();
    await sync(record, [
      { id: "workspace:w1:s1", trigger: "addr", expansion: "1 Main St" },
      { id: "workspace:w1:s2", trigger: "sig", expansion: "Best, Ann" },
    ]);
    expect(backend.calls("sync_workspace_voice_snippets")).toEqual([]);
  });

  it("clears the shared terms when the lexicon is off, and retries after a failure", async () => {
    const { backend, sync, logger } = setup({ sync_workspace_voice_snippets: null });
    await sync(toWorkspaceRecord({ id: "w1", sharedLexiconEnabled: false, sharedDictionary: [{ term: "Acme" }] }), []);
    expect(logger.error).toHaveBeenCalledWith("Failed to sync workspace custom words:", expect.anything());
    backend.handlers.sync_workspace_custom_words = null;
    await sync(toWorkspaceRecord({ id: "w1", sharedLexiconEnabled: false, sharedDictionary: [{ term: "Acme" }] }), []);
    expect(backend.calls("sync_workspace_custom_words")).toEqual([{ words: [] }, { words: [] }]);
  });

  it("removes workspace snippets when there is no record", async () => {
    const { backend, sync } = setup();
    await sync(null, [{ id: "workspace:w1:s1", trigger: "a", expansion: "b" }]);
    expect(backend.calls("sync_workspace_voice_snippets")).toEqual([{ snippets: [] }]);
  });
});
