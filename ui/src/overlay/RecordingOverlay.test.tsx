import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeBackend } from "../test/testBackend";
import { mountPage, unmountPage } from "../test/page";
import { RecordingOverlay } from "./RecordingOverlay";
import { pillDeps, type OverlayTexts } from "./overlayState";

afterEach(unmountPage);

async function pill(load?: () => Promise<OverlayTexts>) {
  const backend = fakeBackend();
  const deps = { ...pillDeps(() => 1000, load), listen: backend.listen as never };
  const { host } = await mountPage(<RecordingOverlay deps={deps} />);
  const emit = (event: string, payload?: unknown) => act(async () => backend.emit(event, payload));
  const el = () => host.querySelector<HTMLElement>("[data-testid=recording-overlay]")!;
  const text = () => host.querySelector("[data-testid=overlay-text]")!.textContent;
  return { emit, el, text, host };
}

describe("recording pill's texts", () => {
  it("draws its hidden first frame without them and shows its first state only once they arrived", async () => {
    let arrive!: () => void;
    const cancel = vi.fn(async () => {});
    const texts: OverlayTexts = { t: (key) => `<${key}>`, sync: vi.fn(async () => {}), cancel };
    const load = vi.fn(() => new Promise<OverlayTexts>((resolve) => (arrive = () => resolve(texts))));
    const { emit, el, text, host } = await pill(load);
    expect(load).not.toHaveBeenCalled();
    expect(el().dataset.visible).toBe("false");

    await emit("show-overlay", "transcribing");
    expect(load).toHaveBeenCalledTimes(1);
    expect(el().dataset.visible).toBe("false");
    await act(async () => arrive());
    expect(el().dataset.visible).toBe("true");
    expect(text()).toBe("<overlay.transcribing>");

    await emit("show-overlay", "recording");
    await act(async () => host.querySelector("button")!.click());
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(load).toHaveBeenCalledTimes(1);
    expect(texts.sync).toHaveBeenCalledTimes(2);
  });

  it("loads the English table with the first state, and tries again after a failed load", async () => {
    // The table is a real module, which arrives in real time (late on a loaded machine):
    // the test waits for that load itself, not for a time limit.
    let arriving: Promise<OverlayTexts> | undefined;
    const real = () => (arriving = import("./overlayTexts").then((m) => m.overlayTexts));
    const load = vi.fn(real).mockRejectedValueOnce(new Error("chunk failed"));
    const { emit, text } = await pill(load);
    await emit("show-overlay", "processing");
    expect(text()).toBe("");
    await emit("show-overlay", "transcribing");
    expect(load).toHaveBeenCalledTimes(2);
    await act(async () => void (await arriving));
    expect(text()).toBe("Transcribing...");
  });
});

describe("recording pill's errors", () => {
  it.each([
    ["SPEECH_MODEL_UNUSABLE", "Failed to load model m: vocab.txt is larger than the 4 MiB it may have (5 MiB)", "<modelLoad.pill>vocab.txt"],
    ["SPEECH_MODEL_UNUSABLE", "encoder-model.int8.onnx is not a regular file", "<modelLoad.pill>encoder-model.int8.onnx"],
    ["SPEECH_MODEL_UNUSABLE", "Speech recognition failed", "<modelLoad.pillNoFile>"],
    ["SPEECH_MODEL_MISSING", "No speech model is installed.", "<overlay.speechModelMissing>"],
    ["SOMETHING_ELSE", "the backend's words", "the backend's words"],
  ])("%s: %j", async (code, message, shown) => {
    const texts: OverlayTexts = {
      t: (key, options) => `<${key}>${(options as { file?: string } | undefined)?.file ?? ""}`,
      sync: vi.fn(async () => {}),
      cancel: vi.fn(async () => {}),
    };
    const { emit, el, text } = await pill(async () => texts);
    await emit("show-overlay", { state: "error", code, message });
    await act(async () => void (await Promise.resolve()));
    expect(el().dataset.state).toBe("error");
    expect(text()).toBe(shown);
  });
});

describe("recording pill's pause and cancel", () => {
  afterEach(() => vi.useRealTimers());

  // The pill with the real tables in a language, on a clock the test moves (the timer and
  // the pill's own moments both read it).
  async function pillIn(language: string) {
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    vi.setSystemTime(100_000);
    const { createLocalisation } = await import("../i18n");
    const localisation = createLocalisation({ bridgePresent: () => false });
    await localisation.changeAppLanguage(language);
    const texts: OverlayTexts = { t: localisation.t, sync: async () => {}, cancel: vi.fn(async () => {}) };
    const backend = fakeBackend();
    const deps = { ...pillDeps(() => Date.now(), async () => texts), listen: backend.listen as never };
    const { host } = await mountPage(<RecordingOverlay deps={deps} />);
    const emit = (event: string, payload?: unknown) =>
      act(async () => {
        backend.emit(event, payload);
        await vi.advanceTimersByTimeAsync(0);
      });
    const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
    const el = () => host.querySelector<HTMLElement>("[data-testid=recording-overlay]")!;
    const text = () => host.querySelector("[data-testid=overlay-text]")!.textContent;
    const spoken = () => host.querySelector("[aria-live]")!.textContent;
    return { emit, wait, el, text, spoken };
  }

  it.each([
    ["en", "Paused", "Cancelled"],
    ["fr", "En pause", "Annulée"],
  ])("in %s, says paused with its timer standing still, and goes on from there on the resume", async (language, paused) => {
    const { emit, wait, el, text, spoken } = await pillIn(language);
    await emit("show-overlay", "recording");
    await emit("transcription-lifecycle", { state: "recording" });
    await wait(12_050);
    expect(text()).toBe("0:12");

    // The pause key: the coordinator's lifecycle and the overlay's own event, both sent.
    await emit("recording-paused", true);
    await emit("transcription-lifecycle", { state: "paused" });
    expect(el().dataset.state).toBe("paused");
    expect(text()).toBe(`${paused} 0:12`);
    expect(spoken()).toBe(paused);
    await wait(30_000);
    expect(text()).toBe(`${paused} 0:12`);
    // The re-sent show of the recording keeps it paused.
    await emit("show-overlay", "recording");
    expect(text()).toBe(`${paused} 0:12`);

    await emit("recording-paused", false);
    await emit("transcription-lifecycle", { state: "recording" });
    expect(el().dataset.state).toBe("recording");
    expect(text()).toBe("0:12");
    await wait(3_000);
    expect(text()).toBe("0:15");
  });

  it.each([
    ["en", "Cancelled"],
    ["fr", "Annulée"],
  ])("in %s, says cancelled for a moment on a cancel, then hides", async (language, cancelled) => {
    const { emit, wait, el, text, spoken } = await pillIn(language);
    await emit("show-overlay", "recording");
    await emit("recording-paused", true);
    await emit("transcription-lifecycle", { state: "cancelled" });
    await emit("show-overlay", "cancelled");
    expect(el().dataset).toMatchObject({ state: "cancelled", visible: "true" });
    expect(text()).toBe(cancelled);
    expect(spoken()).toBe(cancelled);
    expect(el().querySelector("button")).toBeNull();
    // The rest that follows the cancel does not cut the moment short.
    await emit("transcription-lifecycle", { state: "idle" });
    expect(el().dataset.visible).toBe("true");
    await wait(1_499);
    expect(el().dataset.visible).toBe("true");
    await wait(1);
    expect(el().dataset.visible).toBe("false");

    // The next dictation starts afresh, unpaused.
    await emit("show-overlay", "recording");
    expect([el().dataset.state, text()]).toEqual(["recording", "0:00"]);
  });

  it("stays hidden on a cancel it was not showing, and a new recording ends the cancelled moment", async () => {
    const { emit, wait, el, text } = await pillIn("en");
    await emit("transcription-lifecycle", { state: "cancelled" });
    expect(el().dataset.visible).toBe("false");

    await emit("show-overlay", "recording");
    await emit("show-overlay", "cancelled");
    await wait(500);
    await emit("show-overlay", "recording");
    await wait(1_500);
    expect([el().dataset.visible, el().dataset.state, text()]).toEqual(["true", "recording", "0:01"]);
  });
});
