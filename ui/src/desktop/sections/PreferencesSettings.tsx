// The section's page; its content arrives with the section pages.
export default function PreferencesSettings() {
  return <div data-testid="section-PreferencesSettings" />;
}
