import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "zustand";
import type { AgentPanel } from "./agentState";

const button: React.CSSProperties = {
  border: "1px solid rgba(255,255,255,0.12)",
  background: "rgba(255,255,255,0.06)",
  color: "#f5f2ed",
  borderRadius: 8,
  padding: "6px 12px",
  cursor: "pointer",
};

// Animated from script: the page's policy admits no style element without its nonce.
function BouncingDot({ delay }: { delay: number }) {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const animation = ref.current?.animate?.(
      [{ transform: "translateY(0)" }, { transform: "translateY(-4px)", offset: 0.4 }, { transform: "translateY(0)", offset: 0.8 }, { transform: "translateY(0)" }],
      { duration: 1200, delay, iterations: Infinity },
    );
    return () => animation?.cancel();
  }, [delay]);
  return <span ref={ref} style={{ width: 6, height: 6, borderRadius: 3, background: "#a78bfa", display: "inline-block" }} />;
}

// The panel listens from before its first render (see main.tsx).
export function AgentOverlay({ panel }: { panel: AgentPanel }) {
  const s = useStore(panel.store);
  const { t } = useTranslation();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") void panel.hide();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [panel]);

  return (
    <main data-testid="agent-overlay" style={{ display: "flex", justifyContent: "center", alignItems: "center", height: "100vh" }}>
      <div
        data-testid="agent-panel"
        style={{
          width: 460,
          maxHeight: 520,
          display: "flex",
          flexDirection: "column",
          background: "#121216",
          border: "1px solid rgba(255,255,255,0.1)",
          borderRadius: 16,
          color: "#f5f2ed",
          fontFamily: "system-ui, sans-serif",
          boxSizing: "border-box",
          padding: 16,
          gap: 10,
        }}
      >
        <header style={{ display: "flex", alignItems: "center", gap: 8 }}>
          <span aria-hidden="true" style={{ color: "#a78bfa" }}>✦</span>
          <h1 style={{ margin: 0, textTransform: "uppercase", letterSpacing: 1, fontSize: 11, fontWeight: 600 }}>{t("agentPanel.title")}</h1>
          <button type="button" aria-label={t("common.close")} onClick={() => void panel.hide()} style={{ marginLeft: "auto", background: "none", border: 0, color: "#f5f2ed", cursor: "pointer", fontSize: 16 }}>
            ×
          </button>
        </header>
        {s.question !== "" && <p style={{ margin: 0, fontStyle: "italic", color: "rgba(255,255,255,0.46)" }}>“{s.question}”</p>}
        <div style={{ minHeight: 80, overflowY: "auto" }} data-testid="agent-body">
          {s.thinking && (
            <div data-testid="agent-thinking" style={{ display: "flex", alignItems: "center", gap: 4 }}>
              {[0, 200, 400].map((delay) => (
                <BouncingDot key={delay} delay={delay} />
              ))}
              <span style={{ marginLeft: 6 }}>{t("agentPanel.thinking")}</span>
            </div>
          )}
          {s.error && <p style={{ color: "#f87171", margin: 0 }} data-testid="agent-error">{s.error}</p>}
          {s.response && <p style={{ whiteSpace: "pre-wrap", margin: 0 }} data-testid="agent-response">{s.response}</p>}
        </div>
        {(s.response || s.error) && (
          <footer style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
            {s.response && (
              <button type="button" style={button} onClick={() => void panel.copy()}>
                {s.copied ? t("agentPanel.copied") : t("agentPanel.copy")}
              </button>
            )}
            <button type="button" style={button} onClick={() => void panel.hide()}>
              {t("agentPanel.dismiss")}
            </button>
          </footer>
        )}
      </div>
    </main>
  );
}
