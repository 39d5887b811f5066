// The canonical surface of the DMI-style frame, in units that the frame scales to the window.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export type ZoneId = "Z" | "Y" | "F" | "M";
export type AreaId = "A" | "B" | "J" | "D" | "C" | "E" | "G";

export interface ShellLayout {
  shell: { width: number; height: number };
  zones: Record<ZoneId, Rect>;
  areas: Record<AreaId, Rect>;
}

const r = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });

const WITH_ACCELEROMETER: ShellLayout = {
  shell: { width: 694, height: 480 },
  zones: { Z: r(0, 0, 694, 15), Y: r(0, 465, 694, 15), F: r(634, 15, 60, 450), M: r(0, 15, 634, 450) },
  areas: {
    A: r(0, 15, 54, 300),
    B: r(54, 15, 280, 300),
    J: r(334, 15, 54, 300),
    D: r(388, 15, 246, 300),
    C: r(0, 315, 388, 50),
    E: r(0, 365, 388, 100),
    G: r(388, 315, 246, 150),
  },
};

const WITHOUT_ACCELEROMETER: ShellLayout = {
  shell: { width: 640, height: 480 },
  zones: { Z: r(0, 0, 640, 15), Y: r(0, 465, 640, 15), F: r(580, 15, 60, 450), M: r(0, 15, 580, 450) },
  areas: {
    A: r(0, 15, 54, 300),
    B: r(54, 15, 280, 300),
    J: r(334, 15, 0, 300),
    D: r(334, 15, 246, 300),
    C: r(0, 315, 334, 50),
    E: r(0, 365, 334, 100),
    G: r(334, 315, 246, 150),
  },
};

export const SOFTKEY_CELLS = 9;
export const SOFTKEY_CELL_HEIGHT = 50;

export function shellLayoutFor(accelerometer: boolean): ShellLayout {
  return accelerometer ? WITH_ACCELEROMETER : WITHOUT_ACCELEROMETER;
}

/** The zones as drawn: without the strips (companion mode) M and F run the full height. */
export function shellZones(layout: ShellLayout, stripsHidden: boolean): Partial<Record<ZoneId, Rect>> {
  if (!stripsHidden) return layout.zones;
  const mainWidth = layout.zones.M.width;
  return { M: r(0, 0, mainWidth, layout.shell.height), F: r(mainWidth, 0, layout.zones.F.width, layout.shell.height) };
}

export function softkeyCellRect(cell: number, layout: ShellLayout): Rect {
  const f = layout.zones.F;
  return r(f.x, 15 + (cell - 1) * SOFTKEY_CELL_HEIGHT, f.width, SOFTKEY_CELL_HEIGHT);
}

export interface PercentRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function rectToPercent(rect: Rect, reference: Rect): PercentRect {
  return {
    left: ((rect.x - reference.x) / reference.width) * 100,
    top: ((rect.y - reference.y) / reference.height) * 100,
    width: (rect.width / reference.width) * 100,
    height: (rect.height / reference.height) * 100,
  };
}

export interface ShellScale {
  factor: number;
  inverse: number;
  width: number;
  height: number;
  offsetX: number;
  offsetY: number;
}

/** Fits the surface into the window; the surface hangs from the top and is centred across. */
export function shellScale(windowWidth: number, windowHeight: number, surfaceWidth: number, surfaceHeight: number): ShellScale {
  const factor = Math.max(0, Math.min(windowWidth / surfaceWidth, windowHeight / surfaceHeight));
  const width = surfaceWidth * factor;
  const height = surfaceHeight * factor;
  return { factor, inverse: factor === 0 ? 1 : 1 / factor, width, height, offsetX: (windowWidth - width) / 2, offsetY: 0 };
}

export const rectAttr = (rect: Rect) => [rect.x, rect.y, rect.width, rect.height].join(",");
