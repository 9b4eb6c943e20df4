import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { invoke as bridgeInvoke, listen as bridgeListen } from "../lib/bridge";
import { createCommands, type ModelDownloadProgress } from "../lib/bindings";
import type { InvokeFn } from "../lib/commands";
import type { ListenFn } from "../lib/events";
import {
  onModelDeleted,
  onModelDownloadCancelled,
  onModelDownloadComplete,
  onModelDownloadProgress,
  onModelExtractionCompleted,
  onModelExtractionFailed,
  onModelExtractionStarted,
  onModelStateChanged,
} from "../lib/pageEvents";
import { userFacingError, type Translator } from "../lib/userFacingError";

export interface ModelInfo {
  id: string;
  name?: string;
  is_downloaded?: boolean;
  is_downloading?: boolean;
  partial_size?: number;
  size_mb?: number;
  [field: string]: unknown;
}

export type DownloadProgress = ModelDownloadProgress;

export interface DownloadStats {
  startTime: number;
  lastUpdate: number;
  lastBytes: number;
  speed: number;
  // When the byte count last grew: a transfer that stops growing is held.
  changedAt: number;
}

export const SPEED_SAMPLE_MS = 500;
const MB = 1048576;

export interface ModelState {
  models: ModelInfo[];
  currentModel: string;
  downloadingModels: Record<string, true>;
  extractingModels: Record<string, true>;
  downloadProgress: Record<string, DownloadProgress>;
  downloadStats: Record<string, DownloadStats>;
  loading: boolean;
  error: string | null;
  hasAnyModels: boolean;
  isFirstRun: boolean;
  initialized: boolean;

  initialize(): Promise<void>;
  loadModels(): Promise<void>;
  loadCurrentModel(): Promise<void>;
  checkFirstRun(): Promise<boolean>;
  selectModel(id: string): Promise<boolean>;
  downloadModel(id: string): Promise<boolean>;
  cancelDownload(id: string): Promise<boolean>;
  deleteModel(id: string): Promise<boolean>;
}

export interface ModelStoreDeps {
  invoke?: InvokeFn;
  listen?: ListenFn;
  now?: () => number;
  logger?: Pick<Console, "error">;
}

const without = <T>(map: Record<string, T>, id: string): Record<string, T> => {
  if (!(id in map)) return map;
  const copy = { ...map };
  delete copy[id];
  return copy;
};

// The store keeps what failed as the program said it; each page words it in its own
// language with `modelErrorText` and its translator.
const modelError = (error: unknown): string => {
  if (error instanceof Error) return error.message || "Error";
  if (typeof error === "string") return error || "Error";
  const record = error as { message?: unknown; error?: unknown } | null | undefined;
  if (typeof record?.message === "string" && record.message) return record.message;
  if (typeof record?.error === "string" && record.error) return record.error;
  return "Error";
};

// What the user reads for a failure of the model store, in the page's language: an
// archive that could not be unpacked says so; other failures as the pages word them.
export function modelErrorText(error: string | null | undefined, t: Translator, fallback?: string): string | null {
  if (!error) return null;
  const lower = error.toLowerCase();
  if (lower.includes("cannot download the model")) return t("onboarding.firstUse.install.byHand");
  if (lower.includes("extract") || lower.includes("archive")) return t("errors.userFacing.modelExtraction");
  return userFacingError(error, t, "model", fallback);
}

const DIGEST = /^[0-9a-f]{64}$/;

// Whether this build can fetch the model: it needs an address and the archive's digest
// (a catalog without it carries zeros). Otherwise the model is installed by hand.
export function canDownloadModel(model: ModelInfo | undefined): boolean {
  if (!model) return false;
  const digest = typeof model.expected_sha256 === "string" ? model.expected_sha256.trim().toLowerCase() : "";
  return typeof model.url === "string" && model.url !== "" && DIGEST.test(digest) && /[^0]/.test(digest);
}

// The model id a payload names: the text itself, or its `model_id`.
const idOf = (payload: unknown): string =>
  typeof payload === "string" ? payload : String((payload as { model_id?: unknown })?.model_id ?? "");

export function createModelStore(deps: ModelStoreDeps = {}): StoreApi<ModelState> {
  const api = createCommands(deps.invoke ?? bridgeInvoke);
  const now = deps.now ?? (() => Date.now());
  const logger = deps.logger ?? console;
  let started: Promise<void> | undefined;

  return createStore<ModelState>((set, get) => {
    const forget = (id: string) =>
      set((s) => ({
        downloadingModels: without(s.downloadingModels, id),
        downloadProgress: without(s.downloadProgress, id),
        downloadStats: without(s.downloadStats, id),
      }));
    const reloadBoth = () => Promise.all([get().loadModels(), get().loadCurrentModel()]);

    const onProgress = (payload: DownloadProgress) => {
      const id = payload?.model_id;
      if (!id) return;
      const t = now();
      set((s) => {
        const progress = { ...s.downloadProgress, [id]: payload };
        const prior = s.downloadStats[id];
        if (!prior) {
          return { downloadProgress: progress, downloadStats: { ...s.downloadStats, [id]: { startTime: t, lastUpdate: t, lastBytes: payload.downloaded, speed: 0, changedAt: t } } };
        }
        const grew = payload.downloaded !== (s.downloadProgress[id]?.downloaded ?? -1);
        const old = grew ? { ...prior, changedAt: t } : prior;
        const elapsed = t - old.lastUpdate;
        if (elapsed <= SPEED_SAMPLE_MS) return { downloadProgress: progress, downloadStats: grew ? { ...s.downloadStats, [id]: old } : s.downloadStats };
        const measured = Math.max(0, (payload.downloaded - old.lastBytes) / MB / (elapsed / 1000));
        const speed = old.speed === 0 ? measured : 0.8 * old.speed + 0.2 * measured;
        return {
          downloadProgress: progress,
          downloadStats: { ...s.downloadStats, [id]: { ...old, lastUpdate: t, lastBytes: payload.downloaded, speed } },
        };
      });
    };

    // Resolves once every listener is in place.
    const listenAll = (listenFn: ListenFn = bridgeListen as ListenFn) => {
      const pending: Promise<unknown>[] = [];
      const tracked: ListenFn = (event, handler) => {
        const subscribed = listenFn(event, handler);
        pending.push(subscribed.catch(() => undefined));
        return subscribed;
      };
      onModelDownloadProgress(onProgress, tracked);
      onModelDownloadComplete((p) => {
        forget(idOf(p));
        void reloadBoth();
      }, tracked);
      onModelExtractionStarted(
        (p) => set((s) => ({ extractingModels: { ...s.extractingModels, [idOf(p)]: true } })),
        tracked,
      );
      onModelExtractionCompleted((p) => {
        set((s) => ({ extractingModels: without(s.extractingModels, idOf(p)) }));
        void get().loadModels();
      }, tracked);
      onModelExtractionFailed(
        (p) => set((s) => ({ extractingModels: without(s.extractingModels, idOf(p)), error: modelError(p?.error) })),
        tracked,
      );
      onModelDownloadCancelled((p) => forget(idOf(p)), tracked);
      onModelDeleted(() => void reloadBoth(), tracked);
      onModelStateChanged(() => void reloadBoth(), tracked);
      return Promise.all(pending);
    };

    return {
      models: [],
      currentModel: "",
      downloadingModels: {},
      extractingModels: {},
      downloadProgress: {},
      downloadStats: {},
      loading: true,
      error: null,
      hasAnyModels: false,
      isFirstRun: false,
      initialized: false,

      initialize() {
        started ??= (async () => {
          // Listening first, then asking: a download that began earlier shows in the
          // answer, and everything it sends from then on reaches the listeners.
          await listenAll(deps.listen);
          await Promise.all([get().loadModels(), get().loadCurrentModel(), get().checkFirstRun()]);
          set({ initialized: true });
        })();
        return started;
      },

      async loadModels() {
        try {
          const result = await api.getAvailableModels();
          if (result.status === "ok") {
            const models: ModelInfo[] = Array.isArray(result.data) ? (result.data as ModelInfo[]) : [];
            set((s) => {
              const downloading: Record<string, true> = {};
              const reported = new Set(models.filter((m) => m.is_downloading).map((m) => m.id));
              for (const id of Object.keys(s.downloadingModels)) if (reported.has(id) || id in s.downloadProgress) downloading[id] = true;
              for (const id of reported) downloading[id] = true;
              // A running download not yet heard from starts at the bytes it already has.
              let progress = s.downloadProgress;
              for (const m of models) {
                if (!m.is_downloading || m.id in progress || !m.partial_size) continue;
                const total = (m.size_mb ?? 0) * MB;
                const percentage = total > 0 ? Math.min(100, (m.partial_size / total) * 100) : 0;
                progress = { ...progress, [m.id]: { model_id: m.id, downloaded: m.partial_size, total, percentage } };
              }
              return { models, error: null, downloadingModels: downloading, downloadProgress: progress };
            });
          } else set({ error: modelError(result.error) });
        } catch (error) {
          set({ error: modelError(error) });
        } finally {
          set({ loading: false });
        }
      },

      async loadCurrentModel() {
        try {
          const result = await api.getCurrentModel();
          if (result.status === "ok") set({ currentModel: result.data ?? "" });
          else logger.error("Failed to load current model:", result.error);
        } catch (error) {
          logger.error("Failed to load current model:", error);
        }
      },

      async checkFirstRun() {
        try {
          const result = await api.hasAnyModelsAvailable();
          if (result.status !== "ok") return false;
          const any = !!result.data;
          set({ hasAnyModels: any, isFirstRun: !any });
          return !any;
        } catch (error) {
          logger.error("Failed to check model availability:", error);
          return false;
        }
      },

      async selectModel(id) {
        set({ error: null });
        try {
          const result = await api.setActiveModel(id);
          if (result.status === "ok") {
            set({ currentModel: id, isFirstRun: false, hasAnyModels: true });
            return true;
          }
          set({ error: modelError(result.error) });
        } catch (error) {
          set({ error: modelError(error) });
        }
        return false;
      },

      async downloadModel(id) {
        // A model this build cannot fetch is never asked for: it is installed by hand.
        const model = get().models.find((m) => m.id === id);
        if (model && !canDownloadModel(model)) return false;
        set((s) => ({
          error: null,
          downloadingModels: { ...s.downloadingModels, [id]: true },
          downloadProgress: { ...s.downloadProgress, [id]: { model_id: id, downloaded: 0, total: 0, percentage: 0 } },
        }));
        let failure: unknown;
        try {
          const result = await api.downloadModel(id);
          if (result.status === "ok") return true;
          failure = result.error;
        } catch (error) {
          failure = error;
        }
        set((s) => ({ error: modelError(failure), downloadingModels: without(s.downloadingModels, id) }));
        return false;
      },

      async cancelDownload(id) {
        try {
          const result = await api.cancelDownload(id);
          if (result.status === "ok") {
            forget(id);
            await get().loadModels();
            return true;
          }
          set({ error: modelError(result.error) });
        } catch (error) {
          set({ error: modelError(error) });
        }
        return false;
      },

      async deleteModel(id) {
        try {
          const result = await api.deleteModel(id);
          if (result.status === "ok") {
            await reloadBoth();
            return true;
          }
          set({ error: modelError(result.error) });
        } catch (error) {
          set({ error: modelError(error) });
        }
        return false;
      },
    };
  });
}

let pageStore: StoreApi<ModelState> | undefined;

export function modelStore(): StoreApi<ModelState> {
  pageStore ??= createModelStore();
  return pageStore;
}

export function useModelStore<T>(selector: (s: ModelState) => T): T {
  return useStore(modelStore(), selector);
}
