import { HistoryPage } from "./history/HistoryPage";

export { ClearAllHistoryButton, ExportHistoryButton, TranscribeFileButton } from "./history/HistoryButtons";

// The history section of the main window.
export default function HistorySettings() {
  return (
    <div data-testid="section-HistorySettings" style={{ height: "100%" }}>
      <HistoryPage />
    </div>
  );
}
