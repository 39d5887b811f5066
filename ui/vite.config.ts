import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { faviconPlugin } from "./tools/favicon.ts";

export default defineConfig({
  plugins: [react(), faviconPlugin()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
  },
});
