import { useTranslation } from "react-i18next";
import { HistoryPage } from "./history/HistoryPage";

export { ClearAllHistoryButton, ExportHistoryButton, TranscribeFileButton } from "./history/HistoryButtons";

// The history section of the main window.
export default function HistorySettings() {
  const { t } = useTranslation();
  return (
    <div data-testid="section-HistorySettings" style={{ height: "100%" }}>
      <h1 className="qx-sr-only">{t("sidebar.history")}</h1>
      <HistoryPage />
    </div>
  );
}
