import { describe, expect, it } from "vitest";
import { canDownloadModel, createModelStore } from "./modelStore";
import { createVoiceStateStore, type UiState } from "./voiceStateStore";
import { fakeBackend, quietLogger } from "../test/testBackend";

const flush = () => new Promise((r) => setTimeout(r, 0));

function models(table: Record<string, unknown> = {}) {
  const backend = fakeBackend({
    get_available_models: [{ id: "small", is_downloaded: true }, { id: "big", is_downloading: true }],
    get_current_model: "small",
    has_any_models_available: true,
    ...table,
  });
  let clock = 0;
  const store = createModelStore({ invoke: backend.invoke, listen: backend.listen as never, now: () => clock, logger: quietLogger() });
  return { store, backend, tick: (ms: number) => (clock += ms) };
}

describe("model store", () => {
  it("initialises once and follows the backend's downloads", async () => {
    const { store, backend } = models();
    await Promise.all([store.getState().initialize(), store.getState().initialize()]);
    const s = store.getState();
    expect(s).toMatchObject({ initialized: true, loading: false, currentModel: "small", hasAnyModels: true, isFirstRun: false });
    expect(Object.keys(s.downloadingModels)).toEqual(["big"]);
    expect(backend.calls("get_available_models")).toHaveLength(1);
  });

  it("listens before it asks, and shows a download that began earlier at its bytes so far", async () => {
    let listening = 0;
    const { store, backend } = models({
      get_available_models: () => {
        listening = backend.listen.mock.calls.length;
        return [{ id: "big", is_downloading: true, partial_size: 25 * 1048576, size_mb: 100 }];
      },
    });
    await store.getState().initialize();
    expect(listening).toBeGreaterThan(0);
    expect(listening).toBe(backend.listen.mock.calls.length);
    expect(store.getState().downloadProgress.big).toEqual({
      model_id: "big",
      downloaded: 25 * 1048576,
      total: 100 * 1048576,
      percentage: 25,
    });
    backend.emit("model-download-progress", { model_id: "big", downloaded: 30 * 1048576, total: 100 * 1048576, percentage: 30 });
    expect(store.getState().downloadProgress.big.percentage).toBe(30);
  });

  it("smooths the speed over samples more than 0.5 s apart", async () => {
    const { store, backend, tick } = models();
    await store.getState().initialize();
    const progress = (downloaded: number) =>
      backend.emit("model-download-progress", { model_id: "big", downloaded, total: 100 * 1048576, percentage: 0 });
    const speed = () => store.getState().downloadStats.big.speed;
    progress(0);
    expect(speed()).toBe(0);
    tick(300);
    progress(1048576);
    expect(store.getState().downloadProgress.big.downloaded).toBe(1048576);
    expect(speed()).toBe(0); // 0.3 s after the previous sample: not counted
    tick(300);
    progress(3 * 1048576); // 3 MB in 0.6 s: first measurement taken as is
    expect(speed()).toBeCloseTo(5);
    tick(1000);
    progress(4 * 1048576); // 1 MB/s smoothed in
    expect(speed()).toBeCloseTo(0.8 * 5 + 0.2 * 1);
    tick(1000);
    progress(2 * 1048576); // bytes going back count as 0
    expect(speed()).toBeCloseTo(0.8 * 4.2);
  });

  it("clears a download on completion and cancellation and reloads", async () => {
    const { store, backend } = models({ download_model: null });
    await store.getState().initialize();
    await store.getState().downloadModel("tiny");
    expect(store.getState().downloadProgress.tiny).toEqual({ model_id: "tiny", downloaded: 0, total: 0, percentage: 0 });
    backend.emit("model-download-complete", "tiny");
    await flush();
    expect(store.getState().downloadingModels.tiny).toBeUndefined();
    expect(store.getState().downloadProgress.tiny).toBeUndefined();
    expect(backend.calls("get_available_models")).toHaveLength(2);
    backend.emit("model-extraction-started", "big");
    expect(store.getState().extractingModels.big).toBe(true);
    backend.emit("model-extraction-failed", { model_id: "big", error: "extract failed: disk" });
    expect(store.getState().extractingModels.big).toBeUndefined();
    expect(store.getState().error).toBe("extract failed: disk");
  });

  it.each([
    ["downloadModel", "download_model"],
    ["selectModel", "set_active_model"],
    ["cancelDownload", "cancel_download"],
    ["deleteModel", "delete_model"],
  ] as const)("%s answers false and keeps what failed on failure", async (op, command) => {
    const { store, backend } = models({ [command]: () => Promise.reject("network down") });
    await store.getState().initialize();
    expect(await store.getState()[op]("tiny")).toBe(false);
    expect(backend.calls(command)).toEqual([{ modelId: "tiny" }]);
    expect(store.getState().error).toBe("network down");
    expect(store.getState().downloadingModels.tiny).toBeUndefined();
  });

  it("asks for no download of a model this build cannot fetch", async () => {
    const zeros = "0".repeat(64);
    const digest = "ab".repeat(32);
    const { store, backend } = models({
      get_available_models: [
        { id: "placeholder", url: "https://a/m.tar.gz", expected_sha256: zeros },
        { id: "unsigned", url: "https://a/m.tar.gz", expected_sha256: null },
        { id: "nowhere", url: null, expected_sha256: digest },
        { id: "real", url: "https://a/m.tar.gz", expected_sha256: digest.toUpperCase() },
      ],
      download_model: null,
    });
    await store.getState().initialize();
    for (const id of ["placeholder", "unsigned", "nowhere"]) {
      expect(canDownloadModel(store.getState().models.find((m) => m.id === id))).toBe(false);
      expect(await store.getState().downloadModel(id)).toBe(false);
      expect(store.getState().downloadingModels[id]).toBeUndefined();
    }
    expect(await store.getState().downloadModel("real")).toBe(true);
    expect(backend.calls("download_model")).toEqual([{ modelId: "real" }]);
  });

  it("notes when a transfer's byte count last grew", async () => {
    const { store, backend, tick } = models();
    await store.getState().initialize();
    const progress = (downloaded: number) =>
      backend.emit("model-download-progress", { model_id: "big", downloaded, total: 6 * 1048576, percentage: 0 });
    progress(1048576);
    tick(2000);
    progress(1048576); // the same bytes again: held
    expect(store.getState().downloadStats.big.changedAt).toBe(0);
    tick(100);
    progress(2 * 1048576);
    expect(store.getState().downloadStats.big.changedAt).toBe(2100);
  });

  it("reports a first run when no model is available and selecting one ends it", async () => {
    const { store } = models({ has_any_models_available: false, set_active_model: null });
    expect(await store.getState().checkFirstRun()).toBe(true);
    expect(store.getState().isFirstRun).toBe(true);
    expect(await store.getState().selectModel("small")).toBe(true);
    expect(store.getState()).toMatchObject({ isFirstRun: false, hasAnyModels: true, currentModel: "small" });
  });
});

function voice() {
  const backend = fakeBackend();
  const store = createVoiceStateStore({ listen: backend.listen as never, now: () => 1 });
  store.start();
  store.start();
  return { store, emit: backend.emit, listen: backend.listen };
}

describe("voice-state store", () => {
  it("subscribes once to its six events", async () => {
    const { listen } = voice();
    await flush();
    expect(listen.mock.calls.map((c) => c[0]).sort()).toEqual(
      ["mic-level", "recording-paused", "runtime-error", "startup-warmup-changed", "transcription-lifecycle", "transcription-preview"].sort(),
    );
  });

  it.each<[string, UiState]>([
    ["preparing_microphone", "warming_up"],
    ["recording", "recording"],
    ["paused", "recording"],
    ["stopping", "recording"],
    ["transcribing", "processing"],
    ["processing", "processing"],
    ["pasting", "processing"],
    ["error", "error"],
    ["completed", "idle"],
    ["cancelled", "idle"],
    ["something_else", "idle"],
  ])("lifecycle %s gives %s", async (state, ui) => {
    const { store, emit } = voice();
    await flush();
    emit("mic-level", [1, 2, 3, 4, 5, 6, 7, 8, 9]);
    emit("transcription-lifecycle", { state, operation_id: 4 });
    const s = store.getState();
    expect(s.uiState).toBe(ui);
    expect(s.lifecycleState).toBe(state);
    expect(s.isPaused).toBe(state === "paused");
    const rests = ["error", "completed", "cancelled"].includes(state);
    expect(s.audioLevels).toEqual(rests ? [0, 0, 0, 0, 0, 0, 0, 0, 0] : [1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });

  it("keeps the preview for the same operation and drops it for another", async () => {
    const { store, emit } = voice();
    await flush();
    emit("transcription-lifecycle", { state: "recording", operation_id: 1 });
    emit("transcription-preview", { text: "  hello  ", operation_id: 2 });
    expect(store.getState()).toMatchObject({ interimText: "hello", operationId: 2 });
    emit("transcription-lifecycle", { state: "transcribing", operation_id: 2 });
    expect(store.getState().interimText).toBe("hello");
    emit("transcription-lifecycle", { state: "recording", operation_id: 3 });
    expect(store.getState().interimText).toBeNull();
    emit("transcription-preview", { text: "   " });
    expect(store.getState()).toMatchObject({ interimText: null, operationId: 3 });
  });

  it("warm-up and runtime errors change the state only while idle", async () => {
    const { store, emit } = voice();
    await flush();
    emit("startup-warmup-changed", { phase: "preparing", message: "Loading", detail: "model" });
    expect(store.getState()).toMatchObject({ uiState: "warming_up", warmupMessage: "Loading", warmupDetail: "model" });
    emit("runtime-error", { code: "x", message: "y", recoverable: true });
    expect(store.getState().uiState).toBe("error");
    emit("transcription-lifecycle", { state: "recording", operation_id: 1 });
    emit("runtime-error", { code: "z" });
    emit("startup-warmup-changed", { phase: "preparing" });
    expect(store.getState()).toMatchObject({ uiState: "recording", lastError: { code: "z" } });
    emit("recording-paused", true);
    expect(store.getState().isPaused).toBe(true);
  });
});
