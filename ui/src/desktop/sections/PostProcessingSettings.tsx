// The section's page; its content arrives with the section pages.
export default function PostProcessingSettings() {
  return <div data-testid="section-PostProcessingSettings" />;
}
