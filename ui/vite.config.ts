import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { dmiIconsPlugin } from "./tools/dmiIcons.ts";
import { faviconPlugin } from "./tools/favicon.ts";
import { soundsPlugin } from "./tools/sounds.ts";

export default defineConfig({
  plugins: [react(), faviconPlugin(), soundsPlugin(), dmiIconsPlugin()],
  // The development server that a development build of the program loads with --dev-server.
  server: { host: "localhost", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
    // The window's WebKit fetches a preloaded module twice, for the preload and again for its
    // import; not preloaded, each is fetched once, as the script that imports it is parsed.
    modulePreload: false,
    rollupOptions: {
      output: {
        // The modules the main script needs first, each its own file, fetched side by side.
        manualChunks(id: string) {
          if (id.includes("/src/api/shellBridge")) return "core";
          if (id.includes("/src/api/")) return "invoke";
          if (id.includes("/node_modules/react-router")) return "router";
          // Only English comes first; each other language is a chunk of its own, fetched on demand.
          if (/\/src\/i18n\/(de|fr|es|it)\.ts$/.test(id)) return undefined;
          if (id.includes("/src/i18n/")) return "translations";
          return undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "tools/**/*.test.ts"],
    setupFiles: ["src/test/setup.ts"],
    // A limit only costs time when a test fails; on a loaded machine jsdom renders slowly.
    testTimeout: 30_000,
  },
});
