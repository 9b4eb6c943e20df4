import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { withSplashTexts } from "./src/desktop/splashMarkup";

const page = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// Three window pages; each keeps its path in the built output, which the program
// serves from its own origin.
// The account service's address, a build setting like the program's; empty (the
// default): no account service. The program serves its own with the page.
const accountService = globalThis.process?.env?.QUILLORA_API_HOST ?? "";
// Beside it, the support mailbox and the cloud host name the support page shows.
const supportMailbox = globalThis.process?.env?.QUILLORA_SUPPORT_EMAIL || "support@quillora.com";
const cloudHost = globalThis.process?.env?.QUILLORA_CLOUD_HOST || (accountService ? new URL(accountService).hostname : "");

export default defineConfig({
  plugins: [
    react(),
    // The main page's splash speaks the page's language from its first paint: its words come
    // from the start-up's table.
    {
      name: "quillora-splash-texts",
      transformIndexHtml: {
        order: "pre",
        handler: (html, context) => (context.path === "/desktop/index.html" ? withSplashTexts(html) : html),
      },
    },
  ],
  define: {
    __QUILLORA_API_HOST__: JSON.stringify(accountService),
    __QUILLORA_SUPPORT_EMAIL__: JSON.stringify(supportMailbox),
    __QUILLORA_CLOUD_HOST__: JSON.stringify(cloudHost),
  },
  base: "/",
  build: {
    target: "es2022",
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        desktop: page("desktop/index.html"),
        overlay: page("src/overlay/index.html"),
        agent: page("src/agent/index.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // A test that imports the whole application can take seconds on a loaded machine;
    // time limits guard against hangs here, not slowness.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
