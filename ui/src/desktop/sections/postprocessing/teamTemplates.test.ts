import { describe, expect, it } from "vitest";
import { teamTemplatesOf } from "./teamTemplates";

describe("team templates", () => {
  const tpl = { name: "Team note", prompt: "Write ${output}" };
  it.each<[string, unknown, string | null, { name: string; prompt: string }[]]>([
    ["from the session's workspace", { id: "w1", sharedTemplates: [tpl] }, null, [tpl]],
    ["from the stored copy, snake_case", null, JSON.stringify({ id: "w1", shared_templates: [tpl, { name: " ", prompt: "" }] }), [tpl]],
    ["the session wins over the copy", { id: "w1", sharedTemplates: [] }, JSON.stringify({ id: "w1", sharedTemplates: [tpl] }), []],
    ["an unreadable copy gives none", null, "{not json", []],
    ["a record without an id gives none", { sharedTemplates: [tpl] }, null, []],
  ])("%s", (_n, session, stored, want) => {
    expect(teamTemplatesOf(session, stored)).toEqual(want);
  });
});
