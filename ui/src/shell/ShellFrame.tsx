import { useEffect, useState, type CSSProperties, type PointerEvent, type ReactNode } from "react";
import { windowOperation } from "../api/shellBridge";
import { rectAttr, rectToPercent, shellLayoutFor, shellScale, shellZones, SOFTKEY_CELLS, type Rect, type ZoneId } from "./geometry";

export interface ShellFrameProps {
  main: ReactNode;
  top?: ReactNode;
  bottom?: ReactNode;
  softkeys?: ReactNode;
  mainScrolls?: boolean;
  stripsHidden?: boolean;
  accelerometer?: boolean;
}

function useWindowSize(): { width: number; height: number } {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight });
  const [size, setSize] = useState(read);
  useEffect(() => {
    const onResize = () => setSize(read());
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

/** A press of the primary button directly on the element moves the window. */
export function startWindowDrag(event: PointerEvent<HTMLElement>, anywhere = false): void {
  if (event.button !== 0 || (!anywhere && event.target !== event.currentTarget)) return;
  windowOperation("start_dragging");
}

const zoneClass: Record<ZoneId, string> = {
  Z: "etcs-shell-strip etcs-shell-strip-z",
  M: "etcs-shell-main",
  F: "etcs-shell-softkeys",
  Y: "etcs-shell-strip etcs-shell-strip-y",
};

function Zone({ id, rect, surface, children, scrolls }: { id: ZoneId; rect: Rect; surface: Rect; children: ReactNode; scrolls?: boolean }) {
  const p = rectToPercent(rect, surface);
  const style: CSSProperties = {
    position: "absolute",
    left: `${p.left}%`,
    top: `${p.top}%`,
    width: `${p.width}%`,
    height: `${p.height}%`,
    overflow: id === "M" && scrolls ? "auto" : "hidden",
  };
  return (
    <section className={zoneClass[id]} data-zone={id} data-rect={rectAttr(rect)} style={style}>
      {children}
    </section>
  );
}

export function EmptySoftkeys() {
  return (
    <div className="etcs-softkey-bar" data-softkey-page="none">
      {Array.from({ length: SOFTKEY_CELLS }, (_, i) => (
        <div key={i} className="etcs-softkey-cell" data-softkey-cell={i + 1} data-softkey-empty="true" />
      ))}
    </div>
  );
}

export function ShellFrame({ main, top, bottom, softkeys, mainScrolls = false, stripsHidden = false, accelerometer = true }: ShellFrameProps) {
  const layout = shellLayoutFor(accelerometer);
  const zones = shellZones(layout, stripsHidden);
  const surface: Rect = { x: 0, y: 0, width: layout.shell.width, height: layout.shell.height };
  const win = useWindowSize();
  const scale = shellScale(win.width, win.height, surface.width, surface.height);
  const mainRect = zones.M!;
  const surfaceStyle = {
    position: "absolute",
    left: 0,
    top: 0,
    width: surface.width,
    height: surface.height,
    transform: `scale(${scale.factor})`,
    transformOrigin: "0 0",
    outline: "1px solid var(--color-border)",
    "--etcs-shell-scale": String(scale.factor),
    "--etcs-shell-inverse-scale": String(scale.inverse),
    "--etcs-main-layout-width": `${mainRect.width * scale.factor}px`,
    "--etcs-main-layout-height": `${mainRect.height * scale.factor}px`,
  } as CSSProperties;
  return (
    <div className="etcs-shell-viewport dashboard-dmi" onPointerDown={(e) => startWindowDrag(e)}>
      <div
        className="etcs-shell-letterbox"
        style={{ position: "absolute", left: scale.offsetX, top: scale.offsetY, width: scale.width, height: scale.height }}
      >
        <div className="etcs-shell-surface" style={surfaceStyle} data-shell-width={surface.width}>
          {zones.Z && (
            <Zone id="Z" rect={zones.Z} surface={surface}>
              {top}
            </Zone>
          )}
          <Zone id="M" rect={mainRect} surface={surface} scrolls={mainScrolls}>
            {main}
          </Zone>
          <Zone id="F" rect={zones.F!} surface={surface}>
            {softkeys ?? <EmptySoftkeys />}
          </Zone>
          {zones.Y && (
            <Zone id="Y" rect={zones.Y} surface={surface}>
              {bottom}
            </Zone>
          )}
        </div>
      </div>
    </div>
  );
}
