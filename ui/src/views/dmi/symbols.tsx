// The DMI's symbols placed in an SVG drawing, in the theme's colours.
import { SYMBOL_SHAPES, type Shape, type SymbolName, type Tone } from "../../dmi/symbolShapes";

export type { SymbolName } from "../../dmi/symbolShapes";

const TONE_VAR: Record<Tone, string> = {
  yellow: "var(--dmi-dial-yellow)",
  grey: "var(--color-gauge-muted)",
  white: "var(--color-gauge-text)",
  red: "var(--dmi-supervision-intervention)",
  orange: "var(--dmi-supervision-warning)",
};

const points = (pts: ReadonlyArray<readonly [number, number]>) => pts.map(([x, y]) => `${x},${y}`).join(" ");

function ShapeElement({ s }: { s: Shape }) {
  const c = TONE_VAR[s.tone];
  switch (s.k) {
    case "line":
      return s.closed ? (
        <polygon points={points(s.pts)} fill="none" stroke={c} strokeWidth={s.w} strokeLinejoin="round" />
      ) : (
        <polyline points={points(s.pts)} fill="none" stroke={c} strokeWidth={s.w} strokeLinecap="round" strokeLinejoin="round" />
      );
    case "fill":
      return <polygon points={points(s.pts)} fill={c} />;
    case "rect":
      return <rect x={s.x} y={s.y} width={s.width} height={s.height} fill="none" stroke={c} strokeWidth={s.w} />;
    case "circle":
      return <circle cx={s.cx} cy={s.cy} r={s.r} fill="none" stroke={c} strokeWidth={s.w} />;
    case "disc":
      return <circle cx={s.cx} cy={s.cy} r={s.r} fill={c} />;
  }
}

export interface DmiSymbolProps {
  name: SymbolName;
  x: number;
  y: number;
  size?: number;
  title?: string;
}

/** One symbol placed in an SVG drawing, with its title as the tooltip. */
export function DmiSymbol({ name, x, y, size = 24, title }: DmiSymbolProps) {
  return (
    <svg x={x} y={y} width={size} height={size} viewBox="0 0 32 32" data-dmi-symbol={name} role="img" aria-label={title ?? name}>
      {title && <title>{title}</title>}
      {SYMBOL_SHAPES[name].map((s, i) => (
        <ShapeElement key={i} s={s} />
      ))}
    </svg>
  );
}

export const symbolOfFile = (file: string): SymbolName => file.replace(/\.(png|svg)$/, "") as SymbolName;
