import { createStore } from "zustand/vanilla";
import type { AgentResponse as AgentResponsePayload } from "../lib/bindings";
import type { ListenFn } from "../lib/events";
import { onAgentResponse } from "../lib/pageEvents";
import { userFacingError, type Translator } from "../lib/userFacingError";

export interface AgentState {
  question: string;
  response: string | null;
  error: string | null;
  thinking: boolean;
  copied: boolean;
}

// What the panel reads of an "agent-response".
export type AgentResponse = Partial<AgentResponsePayload>;

export const COPIED_MS = 1500;
const EMPTY: AgentState = { question: "", response: null, error: null, thinking: false, copied: false };

export interface AgentDeps {
  hideWindow: () => Promise<unknown>;
  writeClipboard: (text: string) => Promise<unknown>;
  // The page's translator: errors are shown in the language the user chose.
  translate?: Translator;
  // Called on each answer event, before it is shown: the page follows the language setting.
  onEvent?: () => void;
}

export function createAgentPanel(deps: AgentDeps) {
  const store = createStore<AgentState>(() => ({ ...EMPTY }));
  let copiedTimer: ReturnType<typeof setTimeout> | undefined;
  const stopCopied = () => {
    if (copiedTimer) clearTimeout(copiedTimer);
    copiedTimer = undefined;
  };

  const panel = {
    store,
    // Subscribes at once, before anything renders: the program sends the latest response
    // again as soon as the page listens for it.
    listen(listenFn?: ListenFn): () => void {
      return onAgentResponse((p) => panel.receive(p), listenFn);
    },
    receive(p: AgentResponse | null) {
      deps.onEvent?.();
      stopCopied();
      const question = typeof p?.question === "string" ? p.question : "";
      if (p?.error !== undefined && p?.error !== null && p.error !== "") {
        store.setState({ question, error: userFacingError(p.error, deps.translate, "agent"), response: null, thinking: false, copied: false });
      } else if (p?.response !== undefined && p?.response !== null) {
        store.setState({ question, response: p.response, error: null, thinking: false, copied: false });
      } else {
        store.setState({ question, response: null, error: null, thinking: true, copied: false });
      }
    },
    async copy() {
      const text = store.getState().response;
      if (!text) return;
      try {
        await deps.writeClipboard(text);
      } catch {
        return;
      }
      stopCopied();
      store.setState({ copied: true });
      copiedTimer = setTimeout(() => {
        copiedTimer = undefined;
        store.setState({ copied: false });
      }, COPIED_MS);
    },
    async hide() {
      stopCopied();
      try {
        await deps.hideWindow();
      } catch {
        // the window stays; its content is cleared all the same
      }
      store.setState({ ...EMPTY });
    },
  };
  return panel;
}

export type AgentPanel = ReturnType<typeof createAgentPanel>;
