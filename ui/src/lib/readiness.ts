// Whether a dictation can start now, and if not why: the program's start-up warm-up
// status, asked once and followed through "startup-warmup-changed".
import { useEffect, useState } from "react";
import { commands } from "./bindings";
import { onStartupWarmupChanged } from "./pageEvents";

export type Readiness = { reason: string; canRecord: boolean; blockingReason: string | null; detail: string | null };
type StatusPayload = { reason?: unknown; can_record?: unknown; blocking_reason?: unknown; detail?: unknown };
const textOrNull = (v: unknown) => (typeof v === "string" ? v : null);

export function useReadiness(): Readiness | null {
  const [status, setStatus] = useState<Readiness | null>(null);
  useEffect(() => {
    let live = true;
    const take = (p: StatusPayload | null | undefined) => {
      if (live && p && typeof p.reason === "string")
        setStatus({
          reason: p.reason,
          canRecord: p.can_record === true,
          blockingReason: textOrNull(p.blocking_reason),
          detail: textOrNull(p.detail),
        });
    };
    const off = onStartupWarmupChanged(take);
    commands
      .getStartupWarmupStatus()
      .then((r) => r.status === "ok" && take(r.data as StatusPayload))
      .catch(() => undefined);
    return () => {
      live = false;
      off();
    };
  }, []);
  return status;
}
