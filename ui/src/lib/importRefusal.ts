import type { Translator } from "./userFacingError";

// The history import's refusals of a path or a file, as the backend words them, turned
// into the page's own sentences: the path cut to the file's name, the rest translated.
// Anything else is not a refusal of the file and is left to userFacingError.

const KEY = "settings.history.importRefused";

type Refusal = { pattern: RegExp; key: string; values?: (m: RegExpMatchArray) => Record<string, string> };

// The file's kind in the backend's words ("it is a named pipe") to a key of its own.
const KINDS: Record<string, string> = { "a named pipe": "pipe", "a socket": "socket", "a device": "device" };

const REFUSALS: Refusal[] = [
  { pattern: /^Audio file path is empty$/, key: "noFile" },
  { pattern: /^Audio file path must be absolute$/, key: "notAbsolute" },
  { pattern: /^Failed to resolve audio file path '.*': No such file or directory$/s, key: "notFound" },
  { pattern: /^Audio file not found$/, key: "notFound" },
  { pattern: /^Failed to (resolve audio file path|read audio file metadata) '.*'/s, key: "cannotOpen" },
  { pattern: /^Failed to open WAV file\b/, key: "cannotOpen" },
  { pattern: /^Audio import '.*' must point to a file$/s, key: "folder" },
  {
    pattern: /^Audio import '.*' must point to a regular file: it is (a named pipe|a socket|a device)$/s,
    key: "special",
    values: (m) => ({ kindKey: KINDS[m[1]] }),
  },
  { pattern: /^Audio import '.*' must be a (WAV|WAV, FLAC or Ogg Vorbis) file$/s, key: "notAudio" },
  {
    pattern: /^Audio file is too long \(([^)]*)\): at most (\d+) hours can be imported$/,
    key: "tooLong",
    values: (m) => ({ length: m[1], hours: m[2] }),
  },
  {
    pattern: /^Invalid (WAV|FLAC|Ogg) file: sample rate (\d+) is outside/,
    key: "sampleRate",
    values: (m) => ({ rate: m[2] }),
  },
  { pattern: /^(Invalid (WAV|FLAC|Ogg) file: unsupported|Unsupported bit depth)/, key: "unsupported" },
  { pattern: /^Invalid (WAV|FLAC|Ogg) file:/, key: "damaged", values: (m) => ({ format: m[1] }) },
];

// The last component of a path, whichever separator it uses.
export function fileNameOf(path: string): string {
  const trimmed = path.trim().replace(/[/\\]+$/, "");
  const parts = trimmed.split(/[/\\]/);
  return parts[parts.length - 1] || trimmed;
}

// The page's sentence for a refusal of `path`, or undefined when `message` is no refusal
// of a path or a file.
export function importRefusalText(message: string, path: string, t: Translator): string | undefined {
  const text = message.trim();
  for (const refusal of REFUSALS) {
    const m = text.match(refusal.pattern);
    if (!m) continue;
    const values = refusal.values?.(m) ?? {};
    const name = fileNameOf(path);
    if (values.kindKey) {
      const kind = t(`${KEY}.kind.${values.kindKey}`);
      return t(`${KEY}.${refusal.key}`, { name, kind });
    }
    return t(`${KEY}.${refusal.key}`, { name, ...values });
  }
  return undefined;
}
