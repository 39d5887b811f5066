// The DMI icon set under "/dmi-icons/": the symbols of src/dmi/symbolShapes.ts rendered by the
// build, as PNG pictures and the two SIFA symbols as SVG.
import type { Plugin } from "vite";
import { renderSymbol, SYMBOL_NAMES, symbolFile, symbolSvgBody, TONE_RGB, type SymbolName } from "../src/dmi/symbolShapes.ts";
import { encodePng } from "./favicon.ts";

const SIZE = 32;

export function iconFile(name: SymbolName): { fileName: string; type: string; source: Uint8Array | string } {
  const fileName = symbolFile(name);
  if (fileName.endsWith(".svg")) {
    const body = symbolSvgBody(name, (tone) => `rgb(${TONE_RGB[tone].join(",")})`);
    return { fileName, type: "image/svg+xml", source: `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 32 32">${body}</svg>\n` };
  }
  return { fileName, type: "image/png", source: encodePng(renderSymbol(name, SIZE), SIZE) };
}

export function dmiIconsPlugin(): Plugin {
  return {
    name: "kestrelink-dmi-icons",
    configureServer(server) {
      server.middlewares.use("/dmi-icons/", (req, res, next) => {
        const name = SYMBOL_NAMES.find((n) => `/${symbolFile(n)}` === req.url);
        if (!name) return next();
        const file = iconFile(name);
        res.setHeader("Content-Type", file.type);
        res.end(file.source);
      });
    },
    generateBundle() {
      for (const name of SYMBOL_NAMES) {
        const file = iconFile(name);
        this.emitFile({ type: "asset", fileName: `dmi-icons/${file.fileName}`, source: file.source });
      }
    },
  };
}
