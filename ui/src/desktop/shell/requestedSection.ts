// A section the backend asked the page to show ("navigate-to-section") while no shell was
// there to show it (the page still loading, signing in, onboarding): the shell opens on
// it when it comes.
let requested: string | null = null;
let shellShown = false;

export function rememberRequestedSection(name: unknown) {
  if (!shellShown && typeof name === "string") requested = name;
}

// The section asked for before the shell came, once.
export function takeRequestedSection(): string | null {
  const name = requested;
  requested = null;
  return name;
}

// The shell hears the requests itself while it is shown.
export function shellIsShown(shown: boolean) {
  shellShown = shown;
  if (shown) requested = null;
}
