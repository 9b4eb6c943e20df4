export type LayoutTier = "compact" | "cozy" | "spacious";

export interface LayoutNumbers {
  titleBarHeight: number;
  sidebarExpanded: number;
  sidebarCollapsed: number;
  sectionPadding: string;
}

export const LAYOUT: Readonly<Record<LayoutTier, LayoutNumbers>> = {
  compact: { titleBarHeight: 56, sidebarExpanded: 222, sidebarCollapsed: 60, sectionPadding: "24px 26px 32px" },
  cozy: { titleBarHeight: 60, sidebarExpanded: 236, sidebarCollapsed: 66, sectionPadding: "32px 40px 44px" },
  spacious: { titleBarHeight: 62, sidebarExpanded: 250, sidebarCollapsed: 66, sectionPadding: "40px 48px 52px" },
};

export function layoutTier(width: number): LayoutTier {
  if (width < 1100) return "compact";
  if (width < 1380) return "cozy";
  return "spacious";
}

export const SIDEBAR_KEY = "qx.sidebarCollapsed";

// The compact tier always collapses the sidebar, whatever was stored.
export function isSidebarCollapsed(tier: LayoutTier, stored: boolean): boolean {
  return tier === "compact" || stored;
}

export function readStoredCollapsed(storage: Pick<Storage, "getItem"> | null): boolean {
  try {
    return storage?.getItem(SIDEBAR_KEY) === "1";
  } catch {
    return false;
  }
}

export function storeCollapsed(storage: Pick<Storage, "setItem"> | null, collapsed: boolean) {
  try {
    storage?.setItem(SIDEBAR_KEY, collapsed ? "1" : "0");
  } catch {
    // storage that refuses is ignored
  }
}

export const WINDOW_SIZE_KEY = "qx.windowSize";

export interface WindowSizeRecord {
  width: number;
  height: number;
  screenWidth?: number;
  screenHeight?: number;
  widthRatio?: number;
  heightRatio?: number;
}

// The window size in logical pixels, with the work area's when it is known.
export function windowSizeRecord(
  physical: { width: number; height: number },
  scale: number,
  workArea: { width: number; height: number } | null,
): WindowSizeRecord {
  const factor = scale > 0 ? scale : 1;
  const width = Math.round(physical.width / factor);
  const height = Math.round(physical.height / factor);
  if (!workArea || workArea.width <= 0 || workArea.height <= 0) return { width, height };
  const screenWidth = Math.round(workArea.width / factor);
  const screenHeight = Math.round(workArea.height / factor);
  return { width, height, screenWidth, screenHeight, widthRatio: width / screenWidth, heightRatio: height / screenHeight };
}
