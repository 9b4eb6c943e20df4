import { useTranslation } from "react-i18next";
import { windowOp } from "../shell/windowControls";

export interface TitleBarProps {
  height?: number;
  controls?: boolean;
  sidebarExpanded?: boolean;
  onToggleSidebar?: () => void;
}

export function TitleBar({ height = 56, controls = true, sidebarExpanded, onToggleSidebar }: TitleBarProps) {
  const { t } = useTranslation();
  return (
    <header
      className="qx-titlebar"
      style={{ height }}
      data-testid="title-bar"
      onMouseDown={(e) => {
        if (e.button === 0 && e.target === e.currentTarget) void windowOp("start_dragging");
      }}
    >
      {onToggleSidebar && (
        <button type="button" className={`qx-toggle${sidebarExpanded ? " on" : ""}`} aria-label={t("titleBar.toggleSidebar")} onClick={onToggleSidebar}>
          ☰
        </button>
      )}
      {controls && (
        <div className="qx-controls">
          <button type="button" aria-label={t("titleBar.minimize")} onClick={() => void windowOp("minimize")}>
            –
          </button>
          <button type="button" aria-label={t("titleBar.maximize")} onClick={() => void windowOp("toggle_maximize")}>
            □
          </button>
          <button type="button" aria-label={t("titleBar.close")} onClick={() => void windowOp("close")}>
            ×
          </button>
        </div>
      )}
    </header>
  );
}
