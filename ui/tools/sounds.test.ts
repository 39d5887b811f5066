import { describe, expect, it } from "vitest";
import { BUILTIN_SOUNDS } from "../src/views/settings/model";
import { soundSource } from "../src/dmi/audio";
import { SAMPLE_RATE, SOUNDS, buildSounds, encodeWav } from "./sounds";

describe("built-in sounds", () => {
  it("makes one file for every built-in sound the interface plays", () => {
    const files = BUILTIN_SOUNDS.map((id) => soundSource(id)?.replace("/sounds/", ""));
    expect(files.sort()).toEqual(Object.keys(SOUNDS).sort());
    expect(Object.keys(SOUNDS)).toContain("ding_confim.mp3");
  });

  it("writes short, audible, unclipped 16-bit mono WAV and encodes the MP3 ones", () => {
    for (const [name, make] of Object.entries(SOUNDS)) {
      const samples = make();
      expect(samples.length / SAMPLE_RATE, name).toBeLessThanOrEqual(1.1);
      const peak = samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
      expect(peak, name).toBeGreaterThan(0.2);
      expect(peak, name).toBeLessThanOrEqual(1);
      const wav = encodeWav(samples);
      expect(new TextDecoder().decode(wav.slice(0, 4))).toBe("RIFF");
      expect(new DataView(wav.buffer).getUint32(40, true)).toBe(samples.length * 2);
    }
    const built = buildSounds();
    for (const [name, bytes] of built) {
      expect(bytes.length, name).toBeLessThan(64 * 1024);
      if (name.endsWith(".mp3")) {
        const sync = (bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0) || new TextDecoder().decode(bytes.slice(0, 3)) === "ID3";
        expect(sync, name).toBe(true);
      }
    }
  });
});
