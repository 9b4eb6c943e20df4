import { useTranslation } from "react-i18next";
import { MAX_VISIBLE_TOASTS, toast, useToasts } from "../../lib/toasts";

export const TOAST_BODY_STYLE = { minWidth: 0, overflowWrap: "anywhere", wordBreak: "break-word" } as const;

export function Toaster() {
  const { t: translate } = useTranslation();
  const toasts = useToasts().slice(0, MAX_VISIBLE_TOASTS);
  return (
    <>
      <div aria-live="polite" className="qx-sr-only" style={{ position: "absolute", width: 1, height: 1, overflow: "hidden", clip: "rect(0 0 0 0)" }}>
        {toasts.map((t) => `${t.title}${t.description ? ` ${t.description}` : ""}`).join("\n")}
      </div>
      <section className="qx-toasts" aria-label={translate("common.notifications")}>
        {toasts.map((t) => (
          <div key={t.id} className={`qx-toast ${t.kind}`} data-testid="toast" data-kind={t.kind}>
            {/* A long word (a folder path) wraps inside the toast, never past its edge. */}
            <div className="qx-toast-body" style={TOAST_BODY_STYLE}>
              <strong>{t.title}</strong>
              {t.description && <p>{t.description}</p>}
              {t.action && (
                <button
                  type="button"
                  className="qx-toast-action"
                  onClick={() => {
                    t.action!.onClick();
                    toast.dismiss(t.id);
                  }}
                >
                  {t.action.label}
                </button>
              )}
            </div>
            <button type="button" aria-label={translate("common.close")} onClick={() => toast.dismiss(t.id)}>
              ×
            </button>
          </div>
        ))}
      </section>
    </>
  );
}
