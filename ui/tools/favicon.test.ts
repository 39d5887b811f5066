// @vitest-environment node
import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { drawTrack, encodePng } from "./favicon";

describe("favicon", () => {
  it("is a 32×32 RGBA PNG whose rows decode back to the picture", () => {
    const pixels = drawTrack();
    const png = Buffer.from(encodePng(pixels, 32));
    expect(png.subarray(0, 8)).toEqual(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]));
    expect(png.toString("ascii", 12, 16)).toBe("IHDR");
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([32, 32, 8, 6]);
    const idatLength = png.readUInt32BE(33);
    expect(png.toString("ascii", 37, 41)).toBe("IDAT");
    const raw = inflateSync(png.subarray(41, 41 + idatLength));
    expect(raw.length).toBe(32 * (32 * 4 + 1));
    expect(raw.subarray(1, 1 + 32 * 4)).toEqual(Buffer.from(pixels.subarray(0, 32 * 4)));
  });

  it("draws light rails on the dark ground, meeting towards the horizon", () => {
    const px = drawTrack();
    const at = (x: number, y: number) => Array.from(px.subarray((y * 32 + x) * 4, (y * 32 + x) * 4 + 4));
    expect(at(0, 0)).toEqual([14, 19, 26, 255]);
    const lit = (y: number) => Array.from({ length: 32 }, (_, x) => at(x, y)[0]).filter((r) => r > 150).length;
    expect(lit(31)).toBeGreaterThan(0);
    expect(lit(2)).toBe(0);
  });
});
