// The DMI's symbols as simple shapes of our own in a 32 × 32 box. The dashboard draws them as
// SVG in the theme's colours; the build renders the same shapes into the "/dmi-icons/" files.

export type Tone = "yellow" | "grey" | "white" | "red" | "orange";

export type Shape =
  | { k: "line"; pts: ReadonlyArray<readonly [number, number]>; w: number; tone: Tone; closed?: boolean }
  | { k: "fill"; pts: ReadonlyArray<readonly [number, number]>; tone: Tone }
  | { k: "rect"; x: number; y: number; width: number; height: number; w: number; tone: Tone }
  | { k: "circle"; cx: number; cy: number; r: number; w: number; tone: Tone }
  | { k: "disc"; cx: number; cy: number; r: number; tone: Tone };

export const SYMBOL_NAMES = ["DR04", "LE01", "LE02", "LE03", "LE04", "LE05", "MO11", "MO13", "MO21", "MO22", "ST01", "ST03", "ST04", "ST05", "TC36", "SIFA", "SIFA_PENALTY"] as const;
export type SymbolName = (typeof SYMBOL_NAMES)[number];

/** The files of the icon set: PNG pictures, and the two SIFA symbols as SVG. */
export const symbolFile = (name: SymbolName) => (name.startsWith("SIFA") ? `${name}.svg` : `${name}.png`);

// Seven-segment digits in a box from (11, 10) to (21, 22).
const SEGMENTS: Record<string, ReadonlyArray<readonly [number, number]>> = {
  a: [
    [11, 10],
    [21, 10],
  ],
  b: [
    [21, 10],
    [21, 16],
  ],
  c: [
    [21, 16],
    [21, 22],
  ],
  d: [
    [11, 22],
    [21, 22],
  ],
  e: [
    [11, 16],
    [11, 22],
  ],
  f: [
    [11, 10],
    [11, 16],
  ],
  g: [
    [11, 16],
    [21, 16],
  ],
};
const DIGIT_SEGMENTS: Record<string, string> = { "0": "abcdef", "1": "bc", "2": "abged", "3": "abgcd" };

function digit(d: string, tone: Tone): Shape[] {
  if (d === "1") return [{ k: "line", pts: [[13, 13], [16, 10], [16, 22]], w: 2.4, tone }];
  return [...DIGIT_SEGMENTS[d]].map((s) => ({ k: "line", pts: SEGMENTS[s], w: 2.4, tone }));
}

function arcPoints(cx: number, cy: number, r: number, from: number, to: number, steps = 12): Array<[number, number]> {
  return Array.from({ length: steps + 1 }, (_, i) => {
    const a = ((from + ((to - from) * i) / steps) * Math.PI) / 180;
    return [cx + r * Math.sin(a), cy - r * Math.cos(a)] as [number, number];
  });
}

const levelBox = (inner: Shape[]): Shape[] => [{ k: "rect", x: 4, y: 6, width: 24, height: 20, w: 2, tone: "yellow" }, ...inner];

const antenna = (tone: Tone): Shape[] => [
  { k: "line", pts: [[16, 10], [16, 26]], w: 2, tone },
  { k: "line", pts: [[10, 26], [22, 26]], w: 2, tone },
  { k: "line", pts: arcPoints(16, 10, 5, -60, 60, 8), w: 1.6, tone },
  { k: "line", pts: arcPoints(16, 10, 9, -60, 60, 10), w: 1.6, tone },
];

const hand = (tone: Tone): Shape[] => [
  { k: "rect", x: 9, y: 14, width: 14, height: 12, w: 2, tone },
  { k: "line", pts: [[12, 14], [12, 6]], w: 2, tone },
  { k: "line", pts: [[16, 14], [16, 5]], w: 2, tone },
  { k: "line", pts: [[20, 14], [20, 7]], w: 2, tone },
];

export const SYMBOL_SHAPES: Record<SymbolName, Shape[]> = {
  // Acknowledge: a key pressed down.
  DR04: [
    { k: "rect", x: 5, y: 18, width: 22, height: 8, w: 2, tone: "yellow" },
    { k: "line", pts: [[16, 4], [16, 14]], w: 2.2, tone: "yellow" },
    { k: "line", pts: [[11, 9], [16, 14], [21, 9]], w: 2.2, tone: "yellow" },
  ],
  LE01: levelBox(digit("0", "yellow")),
  // Another level: a national train control box.
  LE02: levelBox([
    { k: "line", pts: [[10, 21], [10, 11], [16, 21], [16, 11]], w: 2, tone: "yellow" },
    { k: "line", pts: [[19, 11], [23, 11]], w: 2, tone: "yellow" },
    { k: "line", pts: [[21, 11], [21, 21]], w: 2, tone: "yellow" },
  ]),
  LE03: levelBox(digit("1", "yellow")),
  LE04: levelBox(digit("2", "yellow")),
  LE05: levelBox(digit("3", "yellow")),
  // Full supervision: a dial with its needle.
  MO11: [
    { k: "line", pts: arcPoints(16, 17, 10, -135, 135, 18), w: 2, tone: "grey" },
    { k: "line", pts: [[16, 17], [23, 11]], w: 2.4, tone: "white" },
    { k: "disc", cx: 16, cy: 17, r: 2.2, tone: "white" },
  ],
  // Stand-by: a pause sign in a box.
  MO13: [
    { k: "rect", x: 5, y: 6, width: 22, height: 20, w: 2, tone: "grey" },
    { k: "line", pts: [[12, 11], [12, 21]], w: 3, tone: "white" },
    { k: "line", pts: [[20, 11], [20, 21]], w: 3, tone: "white" },
  ],
  // Feed degraded: a line broken in the middle.
  MO21: [
    { k: "line", pts: [[3, 20], [10, 20], [13, 13]], w: 2.4, tone: "orange" },
    { k: "line", pts: [[19, 19], [22, 12], [29, 12]], w: 2.4, tone: "orange" },
  ],
  // Trip: a cross through the dial.
  MO22: [
    { k: "circle", cx: 16, cy: 16, r: 10, w: 2, tone: "red" },
    { k: "line", pts: [[9, 9], [23, 23]], w: 2.4, tone: "red" },
    { k: "line", pts: [[23, 9], [9, 23]], w: 2.4, tone: "red" },
  ],
  // Brake intervention: a wheel between two brake shoes.
  ST01: [
    { k: "circle", cx: 16, cy: 16, r: 8.5, w: 2.4, tone: "red" },
    { k: "disc", cx: 16, cy: 16, r: 2.5, tone: "red" },
    { k: "line", pts: arcPoints(16, 16, 13, -145, -35, 8), w: 2.4, tone: "red" },
    { k: "line", pts: arcPoints(16, 16, 13, 35, 145, 8), w: 2.4, tone: "red" },
  ],
  ST03: antenna("white"),
  ST04: [...antenna("grey"), { k: "line", pts: [[6, 6], [26, 28]], w: 2.4, tone: "red" }],
  ST05: [...antenna("yellow"), { k: "disc", cx: 25, cy: 22, r: 2, tone: "yellow" }],
  // A track condition ahead: a triangle on the rails.
  TC36: [
    { k: "line", pts: [[4, 26], [28, 26]], w: 2, tone: "grey" },
    { k: "line", pts: [[16, 6], [26, 22], [6, 22]], w: 2, tone: "yellow", closed: true },
  ],
  SIFA: [...hand("yellow")],
  SIFA_PENALTY: [...hand("red"), { k: "line", pts: [[5, 5], [27, 27]], w: 2.4, tone: "red" }],
};

/** The theme-independent colours the icon files are drawn in. */
export const TONE_RGB: Record<Tone, readonly [number, number, number]> = {
  yellow: [223, 223, 0],
  grey: [150, 150, 150],
  white: [255, 255, 255],
  red: [191, 0, 2],
  orange: [234, 145, 0],
};

const points = (pts: ReadonlyArray<readonly [number, number]>) => pts.map(([x, y]) => `${x.toFixed(2)},${y.toFixed(2)}`).join(" ");

/** The symbol as SVG markup, with colours given by `colour`. */
export function symbolSvgBody(name: SymbolName, colour: (tone: Tone) => string): string {
  return SYMBOL_SHAPES[name]
    .map((s) => {
      switch (s.k) {
        case "line":
          return `<${s.closed ? "polygon" : "polyline"} points="${points(s.pts)}" fill="none" stroke="${colour(s.tone)}" stroke-width="${s.w}" stroke-linecap="round" stroke-linejoin="round"/>`;
        case "fill":
          return `<polygon points="${points(s.pts)}" fill="${colour(s.tone)}"/>`;
        case "rect":
          return `<rect x="${s.x}" y="${s.y}" width="${s.width}" height="${s.height}" fill="none" stroke="${colour(s.tone)}" stroke-width="${s.w}"/>`;
        case "circle":
          return `<circle cx="${s.cx}" cy="${s.cy}" r="${s.r}" fill="none" stroke="${colour(s.tone)}" stroke-width="${s.w}"/>`;
        case "disc":
          return `<circle cx="${s.cx}" cy="${s.cy}" r="${s.r}" fill="${colour(s.tone)}"/>`;
      }
      return "";
    })
    .join("");
}

// Rendering into pixels, for the PNG files.

function segmentDistance(px: number, py: number, a: readonly [number, number], b: readonly [number, number]): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len2 = dx * dx + dy * dy;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - a[0]) * dx + (py - a[1]) * dy) / len2));
  return Math.hypot(px - (a[0] + t * dx), py - (a[1] + t * dy));
}

function insidePolygon(px: number, py: number, pts: ReadonlyArray<readonly [number, number]>): boolean {
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i];
    const [xj, yj] = pts[j];
    if (yi > py !== yj > py && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

function covers(s: Shape, x: number, y: number): boolean {
  switch (s.k) {
    case "line": {
      const pts = s.closed ? [...s.pts, s.pts[0]] : s.pts;
      for (let i = 1; i < pts.length; i++) if (segmentDistance(x, y, pts[i - 1], pts[i]) <= s.w / 2) return true;
      return false;
    }
    case "fill":
      return insidePolygon(x, y, s.pts);
    case "rect": {
      const h = s.w / 2;
      const outer = x >= s.x - h && x <= s.x + s.width + h && y >= s.y - h && y <= s.y + s.height + h;
      const inner = x > s.x + h && x < s.x + s.width - h && y > s.y + h && y < s.y + s.height - h;
      return outer && !inner;
    }
    case "circle":
      return Math.abs(Math.hypot(x - s.cx, y - s.cy) - s.r) <= s.w / 2;
    case "disc":
      return Math.hypot(x - s.cx, y - s.cy) <= s.r;
  }
  return false;
}

/** RGBA pixels of the symbol on a transparent ground, 4 × 4 samples per pixel. */
export function renderSymbol(name: SymbolName, size = 32): Uint8Array {
  const px = new Uint8Array(size * size * 4);
  const scale = 32 / size;
  const shapes = SYMBOL_SHAPES[name];
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const sum = [0, 0, 0];
      let hits = 0;
      for (let sy = 0; sy < 4; sy++)
        for (let sx = 0; sx < 4; sx++) {
          const u = (x + (sx + 0.5) / 4) * scale;
          const v = (y + (sy + 0.5) / 4) * scale;
          // The last shape that covers a sample paints it.
          for (let i = shapes.length - 1; i >= 0; i--)
            if (covers(shapes[i], u, v)) {
              const rgb = TONE_RGB[shapes[i].tone];
              sum[0] += rgb[0];
              sum[1] += rgb[1];
              sum[2] += rgb[2];
              hits += 1;
              break;
            }
        }
      const at = (y * size + x) * 4;
      if (hits > 0) {
        px[at] = Math.round(sum[0] / hits);
        px[at + 1] = Math.round(sum[1] / hits);
        px[at + 2] = Math.round(sum[2] / hits);
        px[at + 3] = Math.round((hits / 16) * 255);
      }
    }
  return px;
}
