import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../i18n";
import { toastStore } from "../../../lib/toasts";
import { installBackend, PageHost } from "../../../test/page";
import { ClearAllHistoryButton, ExportHistoryButton, TranscribeFileButton } from "./HistoryButtons";
import { HistoryPage } from "./HistoryPage";
import { entry } from "./testEntries";
import { unnamedControls } from "../../../test/a11y";

const TOO_LONG = "Audio file is too long (5 h 00 min 00 s): at most 4 hours can be imported";
const MARKUP = '<img src=x onerror="window.hit=1"><b>bold</b>';

let page: PageHost;
let backend: ReturnType<typeof installBackend>;

function mountWith(table: Record<string, unknown>) {
  backend = installBackend({
    get_app_settings: { post_process_actions: [] },
    get_default_settings: {},
    check_custom_sounds: { start: false, stop: false },
    get_available_microphones: [],
    get_available_output_devices: [],
    get_history_entries_paginated: [[entry({ id: 1, transcription_text: MARKUP }), entry({ id: 2, file_name: "rec-2.wav" })], false, 0],
    ...table,
  });
}

const render = (node: React.ReactNode) => page.render(node);
const q = (css: string) => page.q(css) as HTMLElement | null;
const click = async (el: Element | null) => {
  expect(el).not.toBeNull();
  await act(async () => (el as HTMLElement).click());
  await act(async () => {});
};
const buttonNamed = (text: string) => [...page.host.querySelectorAll("button")].find((b) => b.textContent === text) ?? null;
const toastTitles = () => toastStore.getState().toasts.map((t) => `${t.kind}: ${t.title}`);

beforeEach(() => {
  page = new PageHost();
  toastStore.setState({ toasts: [] });
  URL.createObjectURL = vi.fn(() => "blob:quillora-app://localhost/recording");
  URL.revokeObjectURL = vi.fn();
  HTMLMediaElement.prototype.play = vi.fn(async () => {});
});

afterEach(() => page.unmount());

describe("history page", () => {
  it("names every control for assistive technology, its menu open", async () => {
    mountWith({});
    await render(<HistoryPage />);
    await click(q("[data-testid=history-menu]"));
    expect(unnamedControls(page.host)).toEqual([]);
  });

  it("shows stored text as text, never as markup", async () => {
    mountWith({});
    await render(<HistoryPage />);
    expect(q('[data-testid=history-item] .qx-history-text')?.textContent).toBe(MARKUP);
    expect(q("[data-testid=history-transcript]")?.textContent).toBe(MARKUP);
    expect(page.q("img, b")).toBeNull();
  });

  it("names the engine that produced an entry in its confidence line", async () => {
    const words = [{ text: "hello", confidence: 0.97 }, { text: "world", confidence: 0.5 }];
    mountWith({
      get_history_entries_paginated: [[entry({ id: 1, confidence_payload: { engine: "parakeet-v3", overall_confidence: 0.97, mapping_stable: true, words } })], false, 0],
    });
    await render(<HistoryPage />);
    await click(q("[data-testid=history-item]"));
    expect(q("[data-testid=history-confidence]")?.textContent).toBe("Parakeet confidence: 97%");
    expect([...page.host.querySelectorAll("[data-testid=history-word]")].map((w) => w.getAttribute("title"))).toEqual(["Confidence 97%", "Confidence 50%"]);
  });

  it("reloads the first page on history-updated", async () => {
    mountWith({});
    await render(<HistoryPage />);
    await act(async () => backend.emit("history-updated"));
    await act(async () => {});
    expect(backend.calls("get_history_entries_paginated")).toEqual([
      { limit: 30, offset: 0, beforeTimestamp: null, beforeId: null, search: null },
      { limit: 30, offset: 0, beforeTimestamp: null, beforeId: null, search: null },
    ]);
  });

  it("says how many entries could not be read", async () => {
    mountWith({ get_history_entries_paginated: [[entry({ id: 1 })], false, 2] });
    await render(<HistoryPage />);
    expect(q("[data-testid=history-unreadable]")?.textContent).toMatch(/^2 /);
  });

  it("sends a pending deletion at once when the section is left", async () => {
    mountWith({ delete_history_entry: null });
    await render(<HistoryPage />);
    await click(q("[data-testid=history-menu]"));
    await click(buttonNamed("Delete"));
    expect(q('[data-testid=history-item][data-id="1"]')).toBeNull();
    expect(backend.calls("delete_history_entry")).toEqual([]);
    page.remount();
    await act(async () => {});
    expect(backend.calls("delete_history_entry")).toEqual([{ id: 1 }]);
  });

  it.each([
    [false, true],
    [true, false],
  ])("with recordings kept %s, the detail of an entry without audio says why (%s) and leads to the settings", async (keep, told) => {
    mountWith({ get_app_settings: { post_process_actions: [], save_audio_recordings: keep } });
    const { settingsStore } = await import("../../../stores/settingsStore");
    await settingsStore().getState().refreshSettings();
    await render(<HistoryPage />);
    const note = q("[data-testid=history-recordings-off]");
    expect(note !== null).toBe(told);
    if (!note) return;
    expect(note.textContent).toContain("Recordings are off, so this dictation has no audio to play.");
    const seen = vi.fn();
    window.addEventListener("quillora:navigate-settings", (e) => seen((e as CustomEvent).detail), { once: true });
    await click(note.querySelector("button"));
    expect(seen).toHaveBeenCalledWith("settings");
    // An entry with its recording has the player instead.
    await click(q('[data-testid=history-item][data-id="2"]'));
    expect(q("[data-testid=history-recordings-off]")).toBeNull();
  });

  it("plays a recording from its bytes, and releases them when the player goes", async () => {
    mountWith({ get_audio_file_path: "/data/recordings/rec-2.wav", "plugin:fs|read_file": "UklGRg==" });
    await render(<HistoryPage />);
    expect(q("[data-testid=history-player]")).toBeNull(); // the first entry has no recording
    await click(q('[data-testid=history-item][data-id="2"]'));
    expect(q("[data-testid=history-player-time]")?.textContent).toBe("00:00 / 0:00");
    await click(q("[data-testid=history-play]"));
    expect(backend.calls("get_audio_file_path")).toEqual([{ fileName: "rec-2.wav" }]);
    expect(backend.calls("plugin:fs|read_file")).toEqual([{ path: "/data/recordings/rec-2.wav" }]);
    expect(q("audio")?.getAttribute("src")).toBe("blob:quillora-app://localhost/recording");
    expect(HTMLMediaElement.prototype.play).toHaveBeenCalledTimes(1);
    await click(q('[data-testid=history-item][data-id="1"]'));
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:quillora-app://localhost/recording");
  });

  it("stays silent when the recording's path cannot be had", async () => {
    mountWith({ get_audio_file_path: () => Promise.reject("Invalid recording name") });
    await render(<HistoryPage />);
    await click(q('[data-testid=history-item][data-id="2"]'));
    await click(q("[data-testid=history-play]"));
    expect(q("audio")).toBeNull();
    expect((q("[data-testid=history-play]") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("history buttons", () => {
  it.each<[string, string, string]>([
    ["/home/u/Documents/h.JSON", "json", "success: History exported."],
    ["/home/u/Documents/h.Md", "md", "success: History exported."],
  ])("export to %s writes the %s export there", async (path, format, shown) => {
    mountWith({ "plugin:dialog|save": path, export_history_entries: "exported text", "plugin:fs|write_text_file": null });
    await render(<ExportHistoryButton formats={["txt", "json"]} />);
    await click(q("[data-testid=history-export]"));
    const [save] = backend.calls("plugin:dialog|save") as { options: { defaultPath: string; filters: unknown[] } }[];
    expect(save.options.defaultPath).toMatch(/^quillora-history-\d{4}-\d{2}-\d{2}\.txt$/);
    expect(save.options.filters).toEqual([
      { name: "Texte", extensions: ["txt"] },
      { name: "JSON", extensions: ["json"] },
    ]);
    expect(backend.calls("export_history_entries")).toEqual([{ format }]);
    expect(backend.calls("plugin:fs|write_text_file")).toEqual([{ path, contents: "exported text" }]);
    expect(toastTitles()).toEqual([shown]);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ["a cancelled dialog does nothing", { "plugin:dialog|save": null }, []],
    // A name the history is not written in: the backend's refusal, in the page's words, and no file.
    ["a format the history is not written in is refused",
      { "plugin:dialog|save": "/h.pdf", export_history_entries: () => Promise.reject("unsupported export format: the history is exported as txt, csv, md or json"), "plugin:fs|write_text_file": null },
      ["error: This export format is not available. Choose another one."]],
    ["an error answer shows its text", { "plugin:dialog|save": "/h.txt", export_history_entries: () => Promise.reject("Nothing to export yet") }, ["error: Nothing to export yet"]],
    ["a failed write is an export failure", { "plugin:dialog|save": "/h.txt", export_history_entries: "x", "plugin:fs|write_text_file": () => Promise.reject(new Error("refused")) }, ["error: Export failed."]],
  ])("export: %s", async (_name, table, shown) => {
    mountWith(table);
    await render(<ExportHistoryButton />);
    await click(q("[data-testid=history-export]"));
    expect(toastTitles()).toEqual(shown);
    if (table["plugin:dialog|save"] === null) expect(backend.calls("export_history_entries")).toEqual([]);
    if (table["plugin:dialog|save"] === "/h.pdf") {
      expect(backend.calls("export_history_entries")).toEqual([{ format: "pdf" }]);
      expect(backend.calls("plugin:fs|write_text_file")).toEqual([]);
    }
  });

  it.each<[string, Record<string, unknown>, string[], string[]]>([
    ["copies the transcript", { transcribe_audio_file: "hello there", "plugin:clipboard|write_text": null }, ["hello there"], ["success: File transcribed and copied to clipboard."]],
    ["shows an error answer's text", { transcribe_audio_file: () => Promise.reject("This recording is empty") }, [], ["error: This recording is empty"]],
    ["says a file is too long, by its name", { transcribe_audio_file: () => Promise.reject(TOO_LONG) }, [], ["error: “a.flac” is too long (5 h 00 min 00 s): at most 4 hours can be imported."]],
    ["reports a thrown failure", { transcribe_audio_file: () => Promise.reject(new Error("bridge down")) }, [], ["error: Transcription failed."]],
  ])("transcribe a file: %s", async (_name, table, copied, shown) => {
    mountWith({ "plugin:dialog|open": "/home/u/a.flac", ...table });
    await render(<TranscribeFileButton />);
    await click(q("[data-testid=history-transcribe-file]"));
    expect(backend.calls("plugin:dialog|open")).toEqual([
      { options: { filters: [{ name: "Audio", extensions: ["wav", "wave", "flac", "ogg", "oga"] }] } },
    ]);
    expect(backend.calls("transcribe_audio_file")).toEqual([{ path: "/home/u/a.flac" }]);
    expect(backend.calls("plugin:clipboard|write_text").map((a) => a?.text)).toEqual(copied);
    expect(toastTitles()).toEqual(shown);
  });

  // Each refusal of a path or a file, as the program words it: the page says it in its
  // own words, the path cut to the file's name, in both languages. A fault with no
  // sentence of its own stays the generic text.
  it.each<[string, string, string, string, string]>([
    ["a named pipe", "/home/u/pipe.wav", "Audio import '/home/u/pipe.wav' must point to a regular file: it is a named pipe",
      "“pipe.wav” is a named pipe, not a file. Choose an audio file.", "« pipe.wav » est un tube nommé, pas un fichier. Choisissez un fichier audio."],
    ["a device", "/home/u/zero.wav", "Audio import '/dev/zero' must point to a regular file: it is a device",
      "“zero.wav” is a device, not a file. Choose an audio file.", "« zero.wav » est un périphérique, pas un fichier. Choisissez un fichier audio."],
    ["a folder", "/home/u/takes.wav", "Audio import '/home/u/takes.wav' must point to a file",
      "“takes.wav” is a folder. Choose an audio file.", "« takes.wav » est un dossier. Choisissez un fichier audio."],
    ["a name the import does not read", "/home/u/talk.mp3", "Audio import '/home/u/talk.mp3' must be a WAV, FLAC or Ogg Vorbis file",
      "“talk.mp3” is not a file the import reads. Choose a WAV, FLAC or Ogg Vorbis file.",
      "« talk.mp3 » n'est pas un fichier que l'import sait lire. Choisissez un fichier WAV, FLAC ou Ogg Vorbis."],
    ["a file gone", "/home/u/gone.wav", "Failed to resolve audio file path '/home/u/gone.wav': No such file or directory",
      "“gone.wav” cannot be found. It may have been moved or deleted.", "« gone.wav » est introuvable. Il a peut-être été déplacé ou supprimé."],
    ["a file not readable", "/home/u/locked.wav", "Failed to open WAV file: cannot open /home/u/locked.wav",
      "“locked.wav” cannot be opened. Check that you are allowed to read it.",
      "« locked.wav » ne peut pas être ouvert. Vérifiez que vous avez le droit de le lire."],
    ["a file too long", "/home/u/day.wav", TOO_LONG,
      "“day.wav” is too long (5 h 00 min 00 s): at most 4 hours can be imported.",
      "« day.wav » est trop long (5 h 00 min 00 s) : on peut importer au plus 4 heures."],
    ["a damaged FLAC", "/home/u/a.flac", "Invalid FLAC file: Format not recognised.",
      "“a.flac” cannot be read as a FLAC file: it is damaged or incomplete.",
      "« a.flac » ne peut pas être lu comme fichier FLAC : il est endommagé ou incomplet."],
    ["a sample rate out of range", "C:\\Users\\u\\low.wav", "Invalid WAV file: sample rate 4000 is outside 8000-384000 Hz",
      "“low.wav” is recorded at 4000 Hz: the import reads 8,000 to 384,000 Hz.",
      "« low.wav » est enregistré à 4000 Hz : l'import lit de 8 000 à 384 000 Hz."],
    ["a depth it does not read", "/home/u/odd.wav", "Unsupported bit depth: 12",
      "“odd.wav” holds a kind of audio the import does not read. Convert it to a 16-bit WAV or a FLAC file.",
      "« odd.wav » contient un type d'audio que l'import ne lit pas. Convertissez-le en WAV 16 bits ou en FLAC."],
    ["a fault of no file", "/home/u/a.wav", "Failed to open database /home/u/.local/share/history.db: disk I/O error",
      "Something went wrong. Try again in a moment.", "Un problème est survenu. Réessayez dans un instant."],
  ])("transcribe a file refused: %s", async (_kind, path, refusal, english, french) => {
    const i18n = await import("../../../i18n");
    for (const [language, shown] of [["en", english], ["fr", french]] as const) {
      await act(async () => void (await i18n.changeAppLanguage(language)));
      toastStore.setState({ toasts: [] });
      mountWith({ "plugin:dialog|open": path, transcribe_audio_file: () => Promise.reject(refusal) });
      await render(<TranscribeFileButton />);
      await click(q("[data-testid=history-transcribe-file]"));
      expect(toastTitles()).toEqual([`error: ${shown}`]);
    }
    await act(async () => void (await i18n.changeAppLanguage("en")));
  });

  it("shows the running transcription's progress and stops it", async () => {
    let finish: (error: string) => void = () => {};
    mountWith({
      "plugin:dialog|open": "/home/u/long.wav",
      transcribe_audio_file: () => new Promise((_ok, fail) => (finish = fail)),
      cancel_audio_import: true,
    });
    await render(<TranscribeFileButton />);
    await click(q("[data-testid=history-transcribe-file]"));
    expect(q("[data-testid=history-transcribe-progress]")).toBeNull();
    const progress = (p: Record<string, unknown>) =>
      act(async () => backend.emit("audio-import-progress", { id: 7, path: "/home/u/long.wav", kind: "file", stage: "transcribing", done_ms: 0, total_ms: 10_800_000, ...p }));
    // Another import's progress is not this one's.
    await progress({ id: 8, path: "/home/u/other.wav", done_ms: 60_000 });
    await progress({ id: 9, kind: "meeting", done_ms: 60_000 });
    expect(q("[data-testid=history-transcribe-progress]")).toBeNull();
    await progress({ done_ms: 2_700_000 });
    expect(q("[data-testid=history-transcribe-progress]")?.textContent).toContain("Transcribing 45:00 of 3:00:00 (25%)");
    expect(q("[data-testid=history-transcribe-progress] progress")?.getAttribute("value")).toBe("25");
    await click(q("[data-testid=history-transcribe-stop]"));
    expect(backend.calls("cancel_audio_import")).toEqual([{ id: 7 }]);
    expect((q("[data-testid=history-transcribe-stop]") as HTMLButtonElement | null)?.disabled).toBe(true);
    await act(async () => finish("Audio import cancelled"));
    await act(async () => {});
    expect(toastTitles()).toEqual(["success: Transcription stopped."]);
    expect(q("[data-testid=history-transcribe-progress]")).toBeNull();
    expect((q("[data-testid=history-transcribe-file]") as HTMLButtonElement | null)?.disabled).toBe(false);
  });

  it.each<[string, unknown, string[], number]>([
    ["clears and runs the callback", null, ["success: All history cleared."], 1],
    ["reports a failure and keeps the confirmation", () => Promise.reject("locked"), ["error: Failed to clear history."], 0],
  ])("clear all %s", async (_name, answer, shown, callbacks) => {
    mountWith({ clear_all_history: answer });
    const cleared = vi.fn();
    await render(<ClearAllHistoryButton onCleared={cleared} />);
    await click(q("[data-testid=history-clear-all]"));
    expect(q("[data-testid=history-clear-all-confirm]")?.textContent).toContain("Delete all history entries?");
    expect(document.activeElement).toBe(q("[data-testid=history-clear-all-yes]"));
    await click(q("[data-testid=history-clear-all-yes]"));
    expect(backend.calls("clear_all_history")).toHaveLength(1);
    expect(toastTitles()).toEqual(shown);
    expect(cleared).toHaveBeenCalledTimes(callbacks);
    expect(q("[data-testid=history-clear-all-confirm]") !== null).toBe(callbacks === 0);
  });
});
