// The twelve built-in sounds are synthesised here and emitted by the build under /sounds: short
// tones, clicks and chimes made from sine, square and noise, written as 16-bit mono WAV, and the
// MP3 ones encoded from that WAV by Debian's lame. They are the project's own work.
import { spawnSync } from "node:child_process";
import type { Plugin } from "vite";

export const SAMPLE_RATE = 22050;

type Voice = (t: number) => number;

interface Part {
  at: number; // seconds from the start
  length: number; // seconds
  voice: Voice;
  decay?: number; // exponential decay rate per second; none: a flat note with short ramps
}

const sine = (hz: number): Voice => (t) => Math.sin(2 * Math.PI * hz * t);
const square = (hz: number): Voice => (t) => (Math.sin(2 * Math.PI * hz * t) >= 0 ? 0.6 : -0.6);
const bell = (hz: number): Voice => (t) => 0.6 * Math.sin(2 * Math.PI * hz * t) + 0.25 * Math.sin(2 * Math.PI * hz * 2.76 * t) + 0.15 * Math.sin(2 * Math.PI * hz * 5.4 * t);

// A fixed pseudo-random sequence, so every build makes the same bytes.
function noise(seed: number): Voice {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 0x80000000 - 1;
  };
}

function render(parts: Part[], gain = 0.7): Float32Array {
  const end = Math.max(...parts.map((p) => p.at + p.length));
  const out = new Float32Array(Math.ceil(end * SAMPLE_RATE));
  for (const p of parts) {
    const start = Math.round(p.at * SAMPLE_RATE);
    const n = Math.round(p.length * SAMPLE_RATE);
    const ramp = Math.min(n / 2, Math.round(0.004 * SAMPLE_RATE));
    for (let i = 0; i < n && start + i < out.length; i++) {
      const t = i / SAMPLE_RATE;
      let envelope = p.decay !== undefined ? Math.exp(-p.decay * t) : 1;
      if (i < ramp) envelope *= i / ramp;
      if (n - i < ramp) envelope *= (n - i) / ramp;
      out[start + i] += gain * envelope * p.voice(t);
    }
  }
  for (let i = 0; i < out.length; i++) out[i] = Math.max(-1, Math.min(1, out[i]));
  return out;
}

export function encodeWav(samples: Float32Array): Uint8Array {
  const data = samples.length * 2;
  const buf = new ArrayBuffer(44 + data);
  const v = new DataView(buf);
  const text = (at: number, s: string) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  v.setUint32(4, 36 + data, true);
  text(8, "WAVE");
  text(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true); // PCM
  v.setUint16(22, 1, true); // mono
  v.setUint32(24, SAMPLE_RATE, true);
  v.setUint32(28, SAMPLE_RATE * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, "data");
  v.setUint32(40, data, true);
  for (let i = 0; i < samples.length; i++) v.setInt16(44 + i * 2, Math.round(samples[i] * 32767), true);
  return new Uint8Array(buf);
}

/** The sounds by file name, as the interface's sound table names them. */
export const SOUNDS: Record<string, () => Float32Array> = {
  "notch.wav": () => render([{ at: 0, length: 0.03, voice: noise(7), decay: 160 }, { at: 0, length: 0.03, voice: sine(1800), decay: 120 }], 0.5),
  "S_click.wav": () => render([{ at: 0, length: 0.04, voice: sine(1000), decay: 90 }]),
  "S_info.wav": () => render([{ at: 0, length: 0.18, voice: sine(880) }]),
  "S1_toofast.wav": () => render([{ at: 0, length: 0.45, voice: sine(1100) }]),
  "S2_warning.wav": () =>
    render([0, 0.25, 0.5, 0.75].map((at, i) => ({ at, length: 0.24, voice: sine(i % 2 ? 1200 : 800) }))),
  "notification.mp3": () => render([{ at: 0, length: 0.2, voice: sine(660), decay: 6 }, { at: 0.16, length: 0.3, voice: sine(880), decay: 6 }]),
  "beep_notification.mp3": () => render([{ at: 0, length: 0.22, voice: sine(1000), decay: 8 }], 0.5),
  "ding_confim.mp3": () => render([{ at: 0, length: 0.8, voice: bell(1318), decay: 5 }]),
  "ding_acknowledge.mp3": () => render([{ at: 0, length: 0.6, voice: bell(988), decay: 6 }]),
  "buzzer.mp3": () => render([{ at: 0, length: 0.6, voice: square(220) }], 0.5),
  "short_beep.mp3": () => render([{ at: 0, length: 0.1, voice: sine(1500) }]),
  "beep_beep.mp3": () => render([{ at: 0, length: 0.1, voice: sine(1500) }, { at: 0.18, length: 0.1, voice: sine(1500) }]),
};

function encodeMp3(wav: Uint8Array, name: string): Uint8Array {
  const run = spawnSync("lame", ["--quiet", "--noreplaygain", "-m", "m", "-b", "48", "-", "-"], { input: wav, maxBuffer: 1 << 22 });
  if (run.error || run.status !== 0 || !run.stdout?.length) {
    throw new Error(`lame could not encode ${name}: ${run.error?.message ?? String(run.stderr)}`);
  }
  return new Uint8Array(run.stdout);
}

/** Every sound file's bytes, by file name. */
export function buildSounds(): Map<string, Uint8Array> {
  const out = new Map<string, Uint8Array>();
  for (const [name, make] of Object.entries(SOUNDS)) {
    const wav = encodeWav(make());
    out.set(name, name.endsWith(".mp3") ? encodeMp3(wav, name) : wav);
  }
  return out;
}

export function soundsPlugin(): Plugin {
  let built: Map<string, Uint8Array> | null = null;
  const sounds = () => (built ??= buildSounds());
  return {
    name: "kestrelink-sounds",
    configureServer(server) {
      server.middlewares.use("/sounds", (req, res, next) => {
        const file = sounds().get((req.url ?? "").replace(/^\//, ""));
        if (!file) return next();
        res.setHeader("Content-Type", req.url?.endsWith(".mp3") ? "audio/mpeg" : "audio/wav");
        res.end(file);
      });
    },
    generateBundle() {
      for (const [name, source] of sounds()) this.emitFile({ type: "asset", fileName: `sounds/${name}`, source });
    },
  };
}
