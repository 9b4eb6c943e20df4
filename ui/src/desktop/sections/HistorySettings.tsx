// The section's page; its content arrives with the section pages.
export default function HistorySettings() {
  return <div data-testid="section-HistorySettings" />;
}
