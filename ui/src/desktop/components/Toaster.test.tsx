import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { toast, toastStore } from "../../lib/toasts";
import { mountPage, unmountPage } from "../../test/page";
import { Toaster } from "./Toaster";

afterEach(() => {
  unmountPage();
  toastStore.setState({ toasts: [] });
});

describe("toaster", () => {
  it("wraps a 200-character path inside the toast instead of running past its edge", async () => {
    const path = "/home/newcomer/.local/share/com.quillora.desktop/models/" + "parakeet-tdt-0.6b-v3-int8/".repeat(6);
    const folder = path.slice(0, 200);
    expect(folder).toHaveLength(200);
    const text = `No speech model is installed. Put the files of Parakeet TDT 0.6B v3 int8 in ${folder} (see "Installing the speech model by hand" in the README), then dictate again.`;
    const { host } = await mountPage(<Toaster />);
    await act(async () => void toast.error("No speech model", { description: text }));
    const body = host.querySelector<HTMLElement>(".qx-toast-body")!;
    // The whole text is there, and the body may break it anywhere and shrink below it.
    expect(body.querySelector("p")?.textContent).toBe(text);
    expect(body.style.overflowWrap).toBe("anywhere");
    expect(["0", "0px"]).toContain(body.style.minWidth);
    for (let el: HTMLElement | null = body; el && el !== host; el = el.parentElement) {
      expect(getComputedStyle(el).whiteSpace).not.toBe("nowrap");
      expect(getComputedStyle(el).textOverflow).not.toBe("ellipsis");
    }
  });
});
