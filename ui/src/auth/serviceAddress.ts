// The account service's address: the program serves it with the main page (its own
// build setting, or a local service under the test switch); the page's build constant
// stands in when the page is opened without the program. An empty address served by the
// program means it has no account service.

export const ACCOUNT_SERVICE_META = "quillora-account-service";

export function accountServiceAddress(doc: Document | undefined, fallback: string): string {
  const served = doc?.querySelector(`meta[name="${ACCOUNT_SERVICE_META}"]`)?.getAttribute("content")?.trim();
  if (served === "") return "";
  if (!served) return fallback;
  try {
    const url = new URL(served);
    if (url.protocol !== "https:" && url.protocol !== "http:") return fallback;
    if (url.username || url.password || url.search || url.hash) return fallback;
    return served;
  } catch {
    return fallback;
  }
}
