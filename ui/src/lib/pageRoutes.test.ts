import { describe, expect, it, vi } from "vitest";
import { openDialog, saveDialog } from "./dialogs";
import { readFile, writeTextFile } from "./files";
import { mailtoUrl, openUrl } from "./opener";

const answering = (value: unknown) => vi.fn(async (_cmd: string, _args?: Record<string, unknown>) => value);

describe("dialog wrappers", () => {
  it.each([
    ["a path", "/home/u/a.wav", "/home/u/a.wav"],
    ["nothing chosen", null, null],
    ["an empty text", "", null],
  ])("open answers %s", async (_name, answer, want) => {
    const call = answering(answer);
    expect(await openDialog({ filters: [{ name: "Audio", extensions: ["wav", "flac"] }] }, call)).toEqual(want);
    expect(call).toHaveBeenCalledWith("plugin:dialog|open", { options: { filters: [{ name: "Audio", extensions: ["wav", "flac"] }] } });
  });

  it("save answers the path or null", async () => {
    expect(await saveDialog({ defaultPath: "x.json" }, answering("/home/u/x.json"))).toBe("/home/u/x.json");
    expect(await saveDialog({}, answering(null))).toBeNull();
    expect(await saveDialog({}, answering(""))).toBeNull();
  });
});

describe("file wrappers", () => {
  it("decodes the bytes the bridge carries as base64, including high bytes", async () => {
    const bytes = await readFile("/r/a.wav", answering("UklGRv8A"));
    expect(Array.from(bytes)).toEqual([0x52, 0x49, 0x46, 0x46, 0xff, 0x00]);
  });

  it("passes a refusal on", async () => {
    const call = vi.fn(async () => {
      throw "path is outside the file scope";
    });
    await expect(writeTextFile("/etc/passwd", "x", call)).rejects.toBe("path is outside the file scope");
    await expect(openUrl("file:///etc", call)).rejects.toBe("path is outside the file scope");
  });
});

describe("mail links", () => {
  it("encode subject and body, line breaks and ampersands included", () => {
    expect(mailtoUrl("support@example.com", "Help & more", "a\nb c")).toBe(
      "mailto:support@example.com?subject=Help%20%26%20more&body=a%0Ab%20c",
    );
  });
});
