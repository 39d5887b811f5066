// The DMI's symbols, drawn here as small vector pictures of our own in a 32 × 32 box.
import type { ReactNode } from "react";

export type SymbolName = "DR04" | "LE01" | "LE02" | "LE03" | "LE04" | "LE05" | "MO11" | "MO13" | "MO21" | "ST01" | "ST03" | "ST04" | "ST05";

const YELLOW = "var(--dmi-dial-yellow)";
const GREY = "var(--color-gauge-muted)";
const WHITE = "var(--color-gauge-text)";
const RED = "var(--dmi-supervision-intervention)";
const ORANGE = "var(--dmi-supervision-warning)";

function levelBox(text: string, color = YELLOW): ReactNode {
  return (
    <>
      <rect x="4" y="7" width="24" height="18" fill="none" stroke={color} strokeWidth="2" />
      <text x="16" y="21" textAnchor="middle" fontSize="13" fontWeight="700" fill={color}>
        {text}
      </text>
    </>
  );
}

function antenna(color: string): ReactNode {
  return (
    <>
      <path d="M16 9 L16 26 M10 26 L22 26" stroke={color} strokeWidth="2" fill="none" />
      <path d="M11 6 Q16 1 21 6 M8 9 Q16 -1 24 9" stroke={color} strokeWidth="1.6" fill="none" />
    </>
  );
}

const DRAWINGS: Record<SymbolName, ReactNode> = {
  // Acknowledgement: a hand pressing a key.
  DR04: (
    <>
      <rect x="5" y="17" width="22" height="9" rx="1" fill="none" stroke={YELLOW} strokeWidth="2" />
      <path d="M16 4 L16 15 M11 10 L16 15 L21 10" stroke={YELLOW} strokeWidth="2.2" fill="none" strokeLinecap="square" />
    </>
  ),
  LE01: levelBox("0"),
  LE02: levelBox("NTC", YELLOW),
  LE03: levelBox("1"),
  LE04: levelBox("2"),
  LE05: levelBox("3"),
  // Full supervision: a dial with a needle.
  MO11: (
    <>
      <circle cx="16" cy="17" r="10" fill="none" stroke={GREY} strokeWidth="2" />
      <path d="M16 17 L23 11" stroke={WHITE} strokeWidth="2.4" strokeLinecap="round" />
      <circle cx="16" cy="17" r="2" fill={WHITE} />
    </>
  ),
  // Stand-by: a pause sign in a box.
  MO13: (
    <>
      <rect x="5" y="6" width="22" height="20" fill="none" stroke={GREY} strokeWidth="2" />
      <path d="M12 11 L12 21 M20 11 L20 21" stroke={WHITE} strokeWidth="3" />
    </>
  ),
  // Feed degraded: a broken line.
  MO21: (
    <>
      <path d="M3 20 L10 20 L13 12 M19 20 L22 12 L29 12" stroke={ORANGE} strokeWidth="2.4" fill="none" />
      <path d="M14 24 L18 8" stroke={ORANGE} strokeWidth="1.6" strokeDasharray="2 2" />
    </>
  ),
  // Brake intervention: a brake shoe on a wheel.
  ST01: (
    <>
      <circle cx="16" cy="16" r="9" fill="none" stroke={RED} strokeWidth="2.4" />
      <path d="M4 8 Q1 16 4 24 M28 8 Q31 16 28 24" stroke={RED} strokeWidth="2.4" fill="none" />
      <circle cx="16" cy="16" r="2.5" fill={RED} />
    </>
  ),
  ST03: antenna(WHITE),
  ST04: (
    <>
      {antenna(GREY)}
      <path d="M6 6 L26 28" stroke={RED} strokeWidth="2.4" />
    </>
  ),
  ST05: (
    <>
      {antenna(YELLOW)}
      <circle cx="25" cy="22" r="2" fill={YELLOW} />
    </>
  ),
};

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
      {DRAWINGS[name]}
    </svg>
  );
}

export const symbolOfFile = (file: string): SymbolName => file.replace(/\.(png|svg)$/, "") as SymbolName;
