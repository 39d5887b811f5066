// @vitest-environment node
import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { renderSymbol, SYMBOL_NAMES } from "../src/dmi/symbolShapes";
import { iconFile } from "./dmiIcons";

describe("DMI icon set", () => {
  it("holds the seventeen files, PNG pictures and the two SIFA symbols as SVG", () => {
    const files = SYMBOL_NAMES.map((n) => iconFile(n));
    expect(files.map((f) => f.fileName).sort()).toEqual(
      ["DR04.png", "LE01.png", "LE02.png", "LE03.png", "LE04.png", "LE05.png", "MO11.png", "MO13.png", "MO21.png", "MO22.png", "SIFA.svg", "SIFA_PENALTY.svg", "ST01.png", "ST03.png", "ST04.png", "ST05.png", "TC36.png"].sort(),
    );
    for (const f of files) {
      if (f.fileName.endsWith(".svg")) expect(String(f.source)).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" [^>]*>.*<\/svg>\n$/s);
      else {
        const png = Buffer.from(f.source as Uint8Array);
        expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([32, 32, 8, 6]);
        const raw = inflateSync(png.subarray(41, 41 + png.readUInt32BE(33)));
        expect(raw.length).toBe(32 * (32 * 4 + 1));
      }
    }
  });

  it("draws each symbol on a transparent ground in its own colours", () => {
    const at = (px: Uint8Array, x: number, y: number) => Array.from(px.subarray((y * 32 + x) * 4, (y * 32 + x) * 4 + 4));
    for (const name of SYMBOL_NAMES) {
      const px = renderSymbol(name);
      expect(at(px, 0, 31)[3]).toBe(0);
      expect(px.some((v, i) => i % 4 === 3 && v === 255)).toBe(true);
    }
    // The level box's frame is yellow; the lost connection is crossed out in red.
    expect(at(renderSymbol("LE04"), 4, 16)).toEqual([223, 223, 0, 255]);
    expect(at(renderSymbol("ST04"), 16, 17)).toEqual([191, 0, 2, 255]);
  });
});
