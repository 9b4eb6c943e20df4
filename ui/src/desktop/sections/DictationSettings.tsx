// The section's page; its content arrives with the section pages.
export default function DictationSettings() {
  return <div data-testid="section-DictationSettings" />;
}
