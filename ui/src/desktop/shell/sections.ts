export type SectionId = "dictee" | "postprocessing" | "history" | "settings" | "debug";

export interface SectionDef {
  id: SectionId;
  labelKey: string;
  label: string;
  enabled: boolean;
  fillsContent: boolean;
}

export const SECTIONS: readonly SectionDef[] = [
  { id: "dictee", labelKey: "sidebar.dictee", label: "Call recap", enabled: true, fillsContent: true },
  { id: "postprocessing", labelKey: "sidebar.postProcessing", label: "CRM outputs", enabled: true, fillsContent: false },
  { id: "history", labelKey: "sidebar.history", label: "Past recaps", enabled: true, fillsContent: true },
  { id: "settings", labelKey: "sidebar.settings", label: "Settings", enabled: true, fillsContent: true },
  { id: "debug", labelKey: "sidebar.debug", label: "Support", enabled: true, fillsContent: true },
];

export const NAV_SECTIONS = SECTIONS.filter((s) => s.enabled && s.id !== "debug" && s.id !== "settings");

export function enabledSection(name: unknown): SectionId | undefined {
  return SECTIONS.find((s) => s.enabled && s.id === name)?.id;
}

// The target of a "quillora:navigate-settings" request: a section id, or {section, scrollToId}.
export function navigationTarget(detail: unknown): { section: SectionId; scrollToId?: string } | undefined {
  if (typeof detail === "string") {
    const section = enabledSection(detail);
    return section ? { section } : undefined;
  }
  if (detail && typeof detail === "object") {
    const d = detail as { section?: unknown; scrollToId?: unknown };
    const section = enabledSection(d.section);
    if (!section) return undefined;
    return typeof d.scrollToId === "string" && d.scrollToId ? { section, scrollToId: d.scrollToId } : { section };
  }
  return undefined;
}

export const SCROLL_TRIES = 12;
export const SCROLL_RETRY_MS = 80;
export const HIGHLIGHT_MS = 2400;
export const HIGHLIGHT_CLASS = "settings-scroll-highlight";

export interface ScrollDeps {
  find: (id: string) => HTMLElement | null;
  frame: (fn: () => void) => void;
  later: (fn: () => void, ms: number) => unknown;
}

let highlighted: HTMLElement | null = null;
let highlightTimer: unknown;

// After two frames, looks for the element up to 12 times 80 ms apart; when found,
// scrolls it to the top of its container and restarts its highlight.
export function scrollToSetting(id: string, deps: ScrollDeps, onDone?: (found: boolean) => void) {
  let tries = 0;
  const attemptFind = () => {
    tries += 1;
    const el = deps.find(id);
    if (el) {
      el.scrollIntoView?.({ behavior: "smooth", block: "start" });
      if (highlighted && highlighted !== el) highlighted.classList.remove(HIGHLIGHT_CLASS);
      el.classList.remove(HIGHLIGHT_CLASS);
      void el.offsetWidth;
      el.classList.add(HIGHLIGHT_CLASS);
      highlighted = el;
      if (highlightTimer) clearTimeout(highlightTimer as ReturnType<typeof setTimeout>);
      highlightTimer = deps.later(() => el.classList.remove(HIGHLIGHT_CLASS), HIGHLIGHT_MS);
      onDone?.(true);
      return;
    }
    if (tries >= SCROLL_TRIES) {
      onDone?.(false);
      return;
    }
    deps.later(attemptFind, SCROLL_RETRY_MS);
  };
  deps.frame(() => deps.frame(attemptFind));
}
