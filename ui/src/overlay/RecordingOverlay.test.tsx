import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeBackend } from "../test/testBackend";
import { RecordingOverlay } from "./RecordingOverlay";
import { pillDeps, type OverlayTexts } from "./overlayState";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let cleanup: (() => void) | undefined;
afterEach(() => cleanup?.());

async function pill(load?: () => Promise<OverlayTexts>) {
  const backend = fakeBackend();
  const deps = { ...pillDeps(() => 1000, load), listen: backend.listen as never };
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => root.render(<RecordingOverlay deps={deps} />));
  cleanup = () => {
    act(() => root.unmount());
    host.remove();
  };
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
