// The section's page; its content arrives with the section pages.
export default function DiagnosticsSettings() {
  return <div data-testid="section-DiagnosticsSettings" />;
}
