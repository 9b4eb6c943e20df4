import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { t as pageT } from "../../i18n";
import { invoke } from "../../lib/bridge";
import { ErrorBoundary } from "../../lib/ErrorBoundary";
import {
  onCommandModeError,
  onCommandModeFinished,
  onCommandModeProcessing,
  onCommandModeStarted,
  onLanguageToggled,
  onNavigateToSection,
  onPasteFailed,
  onRuntimeError,
  onTranscriptionLifecycle,
  onWhisperModeError,
} from "../../lib/pageEvents";
import { useEventListener } from "../../lib/events";
import { toast } from "../../lib/toasts";
import { settingsStore } from "../../stores/settingsStore";
import { AccountUnavailable } from "../components/AccountUnavailable";
import { ContextMenu } from "../components/ContextMenu";
import { Icon, useOutsideClose, type IconName } from "../components/controls";
import { TitleBar } from "../components/TitleBar";
import { Toaster } from "../components/Toaster";
import { isSidebarCollapsed, LAYOUT, layoutTier, readStoredCollapsed, storeCollapsed, WINDOW_SIZE_KEY, windowSizeRecord } from "./layout";
import { enabledSection, NAV_SECTIONS, navigationTarget, scrollToSetting, SECTIONS, type SectionId } from "./sections";
import { shellIsShown, takeRequestedSection } from "./requestedSection";
import { createToastRules } from "./toastRules";
import { openExternal } from "./windowControls";

const SECTION_PAGES: Record<SectionId, ReturnType<typeof lazy>> = {
  dictee: lazy(() => import("../sections/DictationSettings")),
  postprocessing: lazy(() => import("../sections/PostProcessingSettings")),
  history: lazy(() => import("../sections/HistorySettings")),
  settings: lazy(() => import("../sections/PreferencesSettings")),
  debug: lazy(() => import("../sections/DiagnosticsSettings")),
};

const ICONS: Record<SectionId, IconName> = { dictee: "mic", postprocessing: "sparkle", history: "history", settings: "settings", debug: "support" };

export interface ShellUser {
  name?: string | null;
  email?: string | null;
}

export interface ShellProps {
  user: ShellUser | null;
  onLogout?: () => void;
  // False: the program has no account service, so no account menu either.
  accountService?: boolean;
  // True: the shell takes the focus to the first section's heading once it shows, so that
  // the next Tab goes on from the content rather than from the title bar.
  focusHeading?: boolean;
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

type Size = { width: number; height: number };

// The window's size from the framework (physical pixels, its scale factor and the work
// area of its monitor), or from the page's own view of it where the framework cannot.
async function measureWindow(): Promise<{ physical: Size; scale: number; workArea: Size | null }> {
  try {
    const [physical, scale, monitor] = await Promise.all([
      invoke<Size>("plugin:window|inner_size"),
      invoke<number>("plugin:window|scale_factor"),
      invoke<{ workArea?: { size?: Size } } | null>("plugin:window|current_monitor"),
    ]);
    return { physical, scale, workArea: monitor?.workArea?.size ?? null };
  } catch {
    const dpr = window.devicePixelRatio || 1;
    const screen = window.screen;
    return {
      physical: { width: window.innerWidth * dpr, height: window.innerHeight * dpr },
      scale: dpr,
      workArea: screen && screen.availWidth > 0 ? { width: screen.availWidth * dpr, height: screen.availHeight * dpr } : null,
    };
  }
}

function persistWindowSize() {
  measureWindow()
    .then(({ physical, scale, workArea }) => {
      safeStorage()?.setItem(WINDOW_SIZE_KEY, JSON.stringify(windowSizeRecord(physical, scale, workArea)));
    })
    .catch((error) => console.warn("Failed to persist window size:", error));
}

// Focuses the first-level heading of `main` once the (lazily loaded) section has drawn it.
function useHeadingFocus(main: React.RefObject<HTMLElement | null>, wanted: boolean) {
  useEffect(() => {
    const box = main.current;
    if (!wanted || !box) return;
    const focus = () => {
      const heading = box.querySelector<HTMLElement>("h1");
      if (!heading) return false;
      if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
      heading.focus();
      return true;
    };
    if (focus()) return;
    const watch = new MutationObserver(() => {
      if (focus()) watch.disconnect();
    });
    watch.observe(box, { childList: true, subtree: true });
    return () => watch.disconnect();
  }, [main, wanted]);
}

export function Shell({ user, onLogout, accountService = true, focusHeading = false }: ShellProps) {
  const { t } = useTranslation();
  const [section, setSection] = useState<SectionId>(() => enabledSection(takeRequestedSection()) ?? "dictee");
  useEffect(() => {
    shellIsShown(true);
    return () => shellIsShown(false);
  }, []);
  const [storedCollapsed, setStoredCollapsed] = useState(() => readStoredCollapsed(safeStorage()));
  const [width, setWidth] = useState(() => window.innerWidth);
  const [menuOpen, setMenuOpen] = useState(false);
  const navRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const content = useRef<HTMLElement>(null);
  useHeadingFocus(content, focusHeading);

  const tier = layoutTier(width);
  const numbers = LAYOUT[tier];
  const collapsed = isSidebarCollapsed(tier, storedCollapsed);

  const navigate = useCallback((id: SectionId) => {
    if (enabledSection(id)) setSection(id);
  }, []);

  const rules = useMemo(
    () =>
      createToastRules({
        t: pageT,
        toast,
        now: () => Date.now(),
        navigate,
        openSystemUri: async (uri) => (uri.startsWith("ms-settings:") ? false : openExternal(uri)),
        writeClipboard: (text) => invoke("plugin:clipboard|write_text", { text }),
      }),
    [navigate],
  );
  useEffect(() => rules.dispose, [rules]);

  useEventListener(onNavigateToSection, (p) => {
    const id = enabledSection(p);
    if (id) setSection(id);
  });
  useEventListener(onRuntimeError, (p) => rules.runtimeError(p));
  useEventListener(onPasteFailed, (p) => rules.pasteFailed(p));
  useEventListener(onTranscriptionLifecycle, (p) => rules.lifecycle(p));
  useEventListener(onCommandModeStarted, (p) => rules.commandModeStarted(p));
  useEventListener(onCommandModeProcessing, () => rules.commandModeProcessing());
  useEventListener(onCommandModeFinished, () => rules.commandModeFinished());
  useEventListener(onCommandModeError, (p) => rules.commandModeError(p));
  useEventListener(onWhisperModeError, (p) => rules.whisperModeError(p));
  useEventListener(onLanguageToggled, () => void settingsStore().getState().refreshSettings());

  useEffect(() => {
    const onNavigate = (e: Event) => {
      const target = navigationTarget((e as CustomEvent).detail);
      if (!target) return;
      setSection(target.section);
      if (target.scrollToId)
        scrollToSetting(target.scrollToId, {
          find: (id) => document.getElementById(id),
          frame: (fn) => window.requestAnimationFrame(() => fn()),
          later: (fn, ms) => window.setTimeout(fn, ms),
        });
    };
    const onResize = () => {
      setWidth(window.innerWidth);
      persistWindowSize();
    };
    window.addEventListener("quillora:navigate-settings", onNavigate);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("quillora:navigate-settings", onNavigate);
      window.removeEventListener("resize", onResize);
    };
  }, []);

  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const userRef = useOutsideClose(menuOpen, closeMenu);

  const toggleSidebar = () => {
    const next = !collapsed;
    setStoredCollapsed(next);
    storeCollapsed(safeStorage(), next);
  };

  const onNavKey = (e: KeyboardEvent, index: number) => {
    const count = NAV_SECTIONS.length;
    const go = (i: number) => navRefs.current[(i + count) % count]?.focus();
    if (e.key === "ArrowDown" || e.key === "ArrowRight") go(index + 1);
    else if (e.key === "ArrowUp" || e.key === "ArrowLeft") go(index - 1);
    else if (e.key === "Home") go(0);
    else if (e.key === "End") go(count - 1);
    else return;
    e.preventDefault();
  };

  const current = SECTIONS.find((s) => s.id === section)!;
  const Page = SECTION_PAGES[section];
  const initial = (user?.name?.trim()?.[0] ?? user?.email?.trim()?.[0] ?? "?").toUpperCase();

  return (
    <div className="qx-app" data-testid="main-shell" data-tier={tier}>
      <TitleBar height={numbers.titleBarHeight} sidebarExpanded={!collapsed} onToggleSidebar={toggleSidebar} />
      <div className="qx-body">
        <nav
          className="qx-sidebar"
          aria-label={t("sidebar.navigation")}
          style={{ width: collapsed ? numbers.sidebarCollapsed : numbers.sidebarExpanded }}
          data-collapsed={collapsed ? "true" : "false"}
          data-testid="sidebar"
        >
          <div className="qx-brand">
            <img src="/icon.png" alt="" width={24} height={24} />
            {!collapsed && <span>Quillora</span>}
          </div>
          {NAV_SECTIONS.map((s, i) => (
            <div key={s.id}>
              {s.id === "history" && <div className="qx-separator" />}
              <button
                ref={(el) => {
                  navRefs.current[i] = el;
                }}
                type="button"
                className="qx-nav-item"
                aria-current={section === s.id ? "page" : undefined}
                aria-label={collapsed ? t(s.labelKey) : undefined}
                data-section={s.id}
                onClick={() => setSection(s.id)}
                onKeyDown={(e) => onNavKey(e, i)}
              >
                <Icon name={ICONS[s.id]} size={18} />
                {!collapsed && <span>{t(s.labelKey)}</span>}
              </button>
            </div>
          ))}
          {!collapsed && !accountService && (
            // The account menu's place: its way to the settings stays, the account does not.
            <div className="qx-user">
              <button type="button" className="qx-user-button" data-testid="open-settings" onClick={() => setSection("settings")}>
                <Icon name="settings" size={18} />
                <span>{t("sidebar.settings")}</span>
              </button>
              <AccountUnavailable testId="account-menu-unavailable" />
            </div>
          )}
          {!collapsed && accountService && user && (
            <div className="qx-user" ref={userRef}>
              <button type="button" className="qx-user-button" onClick={() => setMenuOpen((v) => !v)} aria-expanded={menuOpen}>
                <span className="qx-avatar">{initial}</span>
                <span className="qx-user-text">
                  {user.name && <span>{user.name}</span>}
                  <span style={{ color: "#9a968f" }}>{user.email}</span>
                </span>
              </button>
              {menuOpen && (
                <div className="qx-menu" role="menu" style={{ bottom: 48, left: 0, right: 0 }}>
                  <button
                    role="menuitem"
                    onClick={() => {
                      setMenuOpen(false);
                      setSection("settings");
                    }}
                  >
                    {t("sidebar.settings")}
                  </button>
                  {onLogout && (
                    <button
                      role="menuitem"
                      onClick={() => {
                        setMenuOpen(false);
                        onLogout();
                      }}
                    >
                      {t("auth.logout")}
                    </button>
                  )}
                </div>
              )}
            </div>
          )}
        </nav>
        <main ref={content} className="qx-content" data-section={section} style={current.fillsContent ? undefined : { padding: numbers.sectionPadding }}>
          <ErrorBoundary key={section} t={pageT}>
            <Suspense fallback={<div style={{ padding: 24, color: "#9a968f" }}>{t("common.loading")}</div>}>
              <Page />
            </Suspense>
          </ErrorBoundary>
        </main>
      </div>
      <Toaster />
      <ContextMenu />
    </div>
  );
}
