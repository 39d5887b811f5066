// The DMI drawn from its screen model: one SVG in the main zone's units, one group per area.
import { memo } from "react";
import { buildPlanningAreaModel, type PlanningAreaModel } from "../../dmi/planning";
import { distanceText, finite, type Units } from "../../dmi/presentation";
import { connectionIcon, feedDegradedIcon, levelIcon, modeSymbolIcon, type DmiMessageEntry, type TrainProtectionPanel } from "../../dmi/protection";
import type { DmiScreenModel } from "../../dmi/screenModel";
import { arcPath, buildSpeedDialModel, BOTTOM_BOXES, DIAL_COLORS, DIAL_FONTS, DIAL_GEOMETRY, polar, type SpeedDialModel } from "../../dmi/speedDial";
import { useI18n } from "../../i18n/LanguageProvider";
import { DmiSymbol, symbolOfFile } from "./symbols";

const M_ZONE = { x: 0, y: 15, width: 634, height: 450 };

function Bevel({ x, y, width, height, fill, raised = false }: { x: number; y: number; width: number; height: number; fill?: string; raised?: boolean }) {
  const light = DIAL_COLORS.BOX_BEVEL_LIGHT;
  const dark = DIAL_COLORS.BOX_BEVEL_DARK;
  return (
    <g>
      <rect x={x} y={y} width={width} height={height} fill={fill ?? DIAL_COLORS.BLACK_PANEL} />
      <path d={`M${x + 0.5} ${y + height - 0.5} V${y + 0.5} H${x + width - 0.5}`} stroke={raised ? light : dark} fill="none" />
      <path d={`M${x + width - 0.5} ${y + 0.5} V${y + height - 0.5} H${x + 0.5}`} stroke={raised ? dark : light} fill="none" />
    </g>
  );
}

// Area A: the distance to the target as a bar with a digital distance above it.
function AreaA({ model }: { model: DmiScreenModel }) {
  const a = model.dashboard!.areas.A;
  const rect = model.shell.dashboardAreas.A;
  const visible = a.speedMeter?.distance_visible === true;
  const d = finite(a.targetDistanceM) ? (a.targetDistanceM as number) : null;
  const units = a.distanceUnits as Units;
  const barTop = rect.y + 60;
  const barBottom = rect.y + 285;
  const full = barBottom - barTop;
  // A logarithmic bar up to 1000 m, as the cab display draws it.
  const f = d === null ? 0 : d <= 0 ? 0 : Math.min(1, Math.log10(1 + d / 10) / Math.log10(101));
  const color = a.supervision === "intervention" ? DIAL_COLORS.RED : a.supervision === "warning" || a.supervision === "overspeed" ? DIAL_COLORS.ORANGE : DIAL_COLORS.GRAY;
  return (
    <g data-dmi-area="A">
      <Bevel {...rect} />
      {visible && d !== null ? (
        <>
          <text x={rect.x + rect.width / 2} y={rect.y + 44} textAnchor="middle" className="dmi-text" fontSize="12" fill={DIAL_COLORS.WHITE}>
            {distanceText(d, units)}
          </text>
          {[0, 0.25, 0.5, 0.75, 1].map((m) => (
            <line key={m} x1={rect.x + 12} x2={rect.x + 22} y1={barBottom - m * full} y2={barBottom - m * full} stroke={DIAL_COLORS.GRAY} />
          ))}
          <rect x={rect.x + 26} y={barBottom - f * full} width={12} height={Math.max(0, f * full)} fill={color} data-dmi-target-bar={Math.round(d)} />
        </>
      ) : null}
    </g>
  );
}

function SpeedBox({ x, label, fontSize, color, surface, title }: { x: number; label: string | null; fontSize: number; color: string; surface: string; title?: string }) {
  const y = DIAL_GEOMETRY.BOTTOM_BOX_Y;
  const w = BOTTOM_BOXES.width;
  return (
    <g>
      {title && <title>{title}</title>}
      <Bevel x={x} y={y} width={w} height={DIAL_GEOMETRY.BOTTOM_BOX_H} fill={label ? surface : DIAL_COLORS.BLACK_PANEL} />
      {label && (
        <text x={x + w / 2} y={y + 23} textAnchor="middle" className="dmi-digits" fontSize={fontSize} fontWeight={DIAL_FONTS.SPEED_BOX_FONT_WEIGHT} fill={color}>
          {label}
        </text>
      )}
    </g>
  );
}

// Area B: the speed dial.
const SpeedDial = memo(function SpeedDial({ dial, modeSymbol }: { dial: SpeedDialModel; modeSymbol: string | null }) {
  const G = DIAL_GEOMETRY;
  const { t } = useI18n();
  const mode = modeSymbolIcon(modeSymbol, t);
  return (
    <svg x={54} y={15} width={G.VB_W} height={G.VB_H} viewBox={`0 0 ${G.VB_W} ${G.VB_H}`} data-dmi-area="B" data-dmi-speed={dial.speedLabel} data-dmi-max={dial.displayMax}>
      <title>{dial.tooltip}</title>
      <rect width={G.VB_W} height={G.VB_H} fill={DIAL_COLORS.BLACK_PANEL} />
      <path d={arcPath(G.B2_R, G.SPEED_START, G.GAUGE_SWEEP)} stroke={DIAL_COLORS.ARC_DARK} strokeWidth={G.B2_W} fill="none" />
      {dial.csgArcs.map((a) => (
        <path key={a.key} d={a.path} stroke={a.color} strokeWidth={a.width} opacity={a.opacity} fill="none" data-csg={a.key}>
          {a.title && <title>{a.title}</title>}
        </path>
      ))}
      {dial.showPermittedArc && <path d={arcPath(G.ARC_R, dial.dialStartAngle, dial.permittedArcSweep)} stroke={dial.permittedArcColor} strokeWidth={G.ARC_W} fill="none" />}
      {dial.showYellowArc && (
        <path d={arcPath(dial.supervisionArcRadius, dial.yellowArcStart, dial.yellowArcSweep)} stroke={dial.supervisionArcColor} strokeWidth={dial.supervisionArcWidth} fill="none" />
      )}
      {dial.ticks.map((t) => {
        const a = polar(t.innerRadius, t.angle);
        const b = polar(t.outerRadius, t.angle);
        return <line key={t.speed} x1={a.x} y1={a.y} x2={b.x} y2={b.y} stroke={DIAL_COLORS.WHITE} strokeWidth={t.lineWidth} />;
      })}
      {dial.ticks
        .filter((t) => t.hasLabel)
        .map((t) => (
          <text
            key={`l${t.speed}`}
            x={t.labelX}
            y={t.labelY + 6}
            textAnchor="middle"
            className="dmi-text"
            fontSize={dial.displayMax >= 250 ? DIAL_FONTS.SPEED_LABEL_FONT_SIZE_WIDE : DIAL_FONTS.SPEED_LABEL_FONT_SIZE}
            fill={DIAL_COLORS.WHITE}
          >
            {t.label}
          </text>
        ))}
      {dial.hooks.map((h) => {
        const a = polar(h.innerRadius, h.angle);
        const b = polar(h.outerRadius, h.angle);
        return (
          <line key={h.key} x1={a.x} y1={a.y} x2={b.x} y2={b.y} stroke={h.color} strokeWidth={h.width} opacity={h.opacity} data-hook={h.kind}>
            <title>{h.title}</title>
          </line>
        );
      })}
      <polygon points={dial.needlePoints} fill={dial.colors.needle} transform={`rotate(${dial.speedAngle.toFixed(2)} ${G.CX} ${G.CY})`} data-dmi-needle={dial.speedAngle.toFixed(2)} />
      <circle cx={G.CX} cy={G.CY} r={G.CENTER_R} fill={dial.colors.circleFill} />
      <text x={G.CENTER_SPEED_RIGHT_X} y={G.CY + 9} textAnchor="end" className="dmi-digits" fontSize={DIAL_FONTS.CENTER_SPEED_FONT_SIZE} fontWeight="700" fill={dial.colors.digitFill}>
        {dial.speedLabel}
      </text>
      <text x={G.CX} y={G.CY + 62} textAnchor="middle" className="dmi-text" fontSize="11" fill={DIAL_COLORS.GRAY}>
        {dial.displayUnits === "imperial" ? "mph" : "km/h"}
      </text>
      {/* Bottom boxes. */}
      <Bevel x={BOTTOM_BOXES.releaseSpeed} y={G.BOTTOM_BOX_Y} width={BOTTOM_BOXES.width} height={G.BOTTOM_BOX_H} fill={dial.releaseSpeed.visible ? dial.releaseSpeed.digitalFill : undefined} />
      {dial.releaseSpeed.label && (
        <text x={BOTTOM_BOXES.releaseSpeed + 18} y={G.BOTTOM_BOX_Y + 23} textAnchor="middle" className="dmi-digits" fontSize="17" fontWeight="600" fill={dial.releaseSpeed.digitalTextColor} opacity={dial.releaseSpeed.opacity}>
          {dial.releaseSpeed.label}
        </text>
      )}
      <SpeedBox x={BOTTOM_BOXES.currentLimit} label={dial.currentLimitLabel} fontSize={dial.currentLimitFontSize} color={dial.currentLimitColor} surface={dial.currentLimitSurface} title={t("dashboard.currentLimit")} />
      <g>
        <Bevel x={BOTTOM_BOXES.limitTransition} y={G.BOTTOM_BOX_Y} width={BOTTOM_BOXES.width} height={G.BOTTOM_BOX_H} />
        {dial.nextLimitLabel && (
          <path
            d={`M${BOTTOM_BOXES.limitTransition + 10} ${G.BOTTOM_BOX_Y + 12} L${BOTTOM_BOXES.limitTransition + 26} ${G.BOTTOM_BOX_Y + 12} L${BOTTOM_BOXES.limitTransition + 18} ${G.BOTTOM_BOX_Y + 24} Z`}
            fill={dial.nextLimitColor}
          />
        )}
      </g>
      <g data-dmi-next-limit={dial.nextLimitLabel ?? ""}>
        <SpeedBox x={BOTTOM_BOXES.nextLimit} label={dial.nextLimitLabel} fontSize={dial.nextLimitFontSize} color={dial.nextLimitColor} surface={dial.nextLimitSurface} title={dial.nextLimitDistanceLabel ?? undefined} />
        {dial.nextLimitDistanceLabel && (
          <text x={BOTTOM_BOXES.nextLimit + 18} y={G.BOTTOM_BOX_Y - 3} textAnchor="middle" className="dmi-text" fontSize="9" fill={dial.nextLimitColor}>
            {dial.nextLimitDistanceLabel}
          </text>
        )}
      </g>
      <g data-dmi-signal={dial.signalSeverity}>
        <Bevel x={BOTTOM_BOXES.nextSignal} y={G.BOTTOM_BOX_Y} width={BOTTOM_BOXES.width} height={G.BOTTOM_BOX_H} fill={dial.signalDistance ? dial.signalFill : undefined} />
        {dial.signalDistance ? (
          <>
            <text x={BOTTOM_BOXES.nextSignal + 18} y={G.BOTTOM_BOX_Y + 9} textAnchor="middle" className="dmi-text" fontSize={DIAL_FONTS.SIGNAL_ASPECT_FONT_SIZE} fontWeight="700" fill={dial.signalAspectTextColor}>
              {dial.signalAspectLabel}
            </text>
            <text x={BOTTOM_BOXES.nextSignal + 18} y={G.BOTTOM_BOX_Y + 22} textAnchor="middle" className="dmi-digits" fontSize={dial.signalDistanceFontSize} fontWeight="700" fill={dial.signalColor}>
              {dial.signalDistance.value}
            </text>
            <text x={BOTTOM_BOXES.nextSignal + 18} y={G.BOTTOM_BOX_Y + 31} textAnchor="middle" className="dmi-text" fontSize={DIAL_FONTS.SIGNAL_DISTANCE_UNIT_FONT_SIZE} fill={dial.signalColor}>
              {dial.signalDistance.unit}
            </text>
          </>
        ) : mode ? (
          <DmiSymbol name={symbolOfFile(mode.file)} x={BOTTOM_BOXES.nextSignal + 5} y={G.BOTTOM_BOX_Y + 4} size={26} title={mode.title} />
        ) : null}
      </g>
    </svg>
  );
});

// Area J: the acceleration panel.
function AreaJ({ model }: { model: DmiScreenModel }) {
  const rect = model.shell.dashboardAreas.J;
  const c = model.dashboard!.areas.C;
  const accel = c.acceleration as { value: number | null; text: string; trend: string; muted: boolean };
  const mid = rect.y + 150;
  const v = accel.value === null ? 0 : Math.max(-1.5, Math.min(1.5, accel.value));
  const h = (v / 1.5) * 110;
  const color = accel.muted ? DIAL_COLORS.GRAY : v >= 0 ? DIAL_COLORS.WHITE : DIAL_COLORS.ORANGE;
  return (
    <g data-dmi-area="J" data-dmi-accel={accel.text}>
      <Bevel {...rect} />
      <line x1={rect.x + 10} x2={rect.x + 44} y1={mid} y2={mid} stroke={DIAL_COLORS.GRAY} />
      {[-1, -0.5, 0.5, 1].map((m) => (
        <line key={m} x1={rect.x + 14} x2={rect.x + 22} y1={mid - (m / 1.5) * 110} y2={mid - (m / 1.5) * 110} stroke={DIAL_COLORS.GRAY} />
      ))}
      <rect x={rect.x + 25} width={12} y={h >= 0 ? mid - h : mid} height={Math.abs(h)} fill={color} />
      <text x={rect.x + 27} y={rect.y + 285} textAnchor="middle" className="dmi-digits" fontSize="10" fill={color}>
        {accel.text}
      </text>
      <text x={rect.x + 27} y={rect.y + 20} textAnchor="middle" className="dmi-text" fontSize="8" fill={DIAL_COLORS.GRAY}>
        m/s²
      </text>
    </g>
  );
}

const PLANNING_ICON_TEXT: Record<string, string> = { PL02: "▼P", PL04: "▲P", PL06: "NS", PL08: "NS|", PL24: "H" };

// The last session's plan stays drawn after a disconnect, so the notice sits on a plate that hides
// it: across the whole grid, centred on the text and wide enough for every language's wording, and
// opaque even when the window's opacity makes the panel itself see-through.
const NO_CONNECTION_PLATE = { x: 40, y: 137, width: 200, height: 18 };
const OPAQUE_PANEL = "rgb(var(--kestrelink-dashboard-bg-rgb))";

// Area D: the planning area.
const PlanningArea = memo(function PlanningArea({ plan, connected }: { plan: PlanningAreaModel; connected: boolean }) {
  const { t } = useI18n();
  const limitLabels = new Set(plan.visibleLimitLabelKeys);
  return (
    <svg x={388} y={15} width={246} height={300} viewBox="0 0 246 300" data-dmi-area="D" data-dmi-scale={plan.distanceScale.max}>
      <title>{plan.tooltip}</title>
      <rect width={246} height={300} fill={DIAL_COLORS.BLACK_PANEL} />
      {plan.distanceScale.majorMarks.map((m) => (
        <g key={`maj${m}`}>
          <line x1={40} x2={233} y1={plan.yAt(m)} y2={plan.yAt(m)} stroke="var(--dmi-plan-major-grid)" strokeWidth={plan.isBoundaryGuide(m) ? 1 : 0.6} />
          <text x={36} y={plan.yAt(m) + 4} textAnchor="end" className="dmi-text" fontSize="10" fill="var(--dmi-plan-axis-label)">
            {plan.distanceLabel(m)}
          </text>
        </g>
      ))}
      {plan.distanceScale.secondaryMarks.map((m) => (
        <line key={`sec${m}`} x1={40} x2={233} y1={plan.yAt(m)} y2={plan.yAt(m)} stroke="var(--dmi-plan-grid)" strokeWidth={0.5} />
      ))}
      {plan.tunnelBands.map((b) => (
        <rect key={b.key} x={90} y={b.yTop} width={25} height={b.height} fill="var(--dmi-plan-tunnel)" opacity={0.6} />
      ))}
      {plan.trackProfilePath && <path d={plan.trackProfilePath} stroke="var(--dmi-plan-text)" fill="none" strokeWidth={1} />}
      {plan.gradientSections.map((s) => (
        <g key={s.key} data-gradient={s.permille}>
          <rect x={115} y={s.boxTop} width={11} height={s.boxHeight} fill={s.direction === "falling" ? "var(--dmi-plan-descending)" : "var(--dmi-plan-text)"} stroke="var(--dmi-plan-outline)" />
          {s.labelInside && (
            <text x={120.5} y={s.boxTop + s.boxHeight / 2 + 3} textAnchor="middle" className="dmi-text" fontSize="8" fill={s.direction === "falling" ? "var(--dmi-plan-descending-text)" : "var(--dmi-plan-outline)"}>
              {s.label}
            </text>
          )}
        </g>
      ))}
      {plan.renderedProfileSegments.map((s, i) => (
        <rect key={i} x={126} y={s.yTop} width={s.width} height={Math.max(0, s.yBottom - s.yTop)} fill="var(--dmi-route-next)" opacity={s.restriction ? 0.5 : 0.32} />
      ))}
      {plan.limitAnnotations.map((a) =>
        limitLabels.has(a.key) ? (
          <g key={a.key} data-limit={a.limit.speedKph}>
            <line x1={114} x2={233} y1={a.y} y2={a.y} stroke={a.restriction ? DIAL_COLORS.YELLOW : "var(--dmi-plan-text)"} strokeWidth={1} />
            <text x={230} y={a.y - 2} textAnchor="end" className="dmi-digits" fontSize="11" fontWeight="700" fill={a.restriction ? DIAL_COLORS.YELLOW : "var(--dmi-plan-text)"}>
              {Math.round(plan.displaySpeed(a.limit.speedKph))}
            </text>
          </g>
        ) : null,
      )}
      {plan.firstRestriction?.brakeStartY != null && (
        <line x1={126} x2={233} y1={plan.firstRestriction.brakeStartY} y2={plan.firstRestriction.brakeStartY} stroke="var(--dmi-brake-advisory)" strokeDasharray="4 2" strokeWidth={1.5} />
      )}
      {plan.firstStopSignalBrakeMarker && (
        <line x1={126} x2={233} y1={plan.firstStopSignalBrakeMarker.y} y2={plan.firstStopSignalBrakeMarker.y} stroke="var(--dmi-brake-advisory-stop)" strokeDasharray="4 2" strokeWidth={1.5} />
      )}
      {plan.routeBrakeMarkers.map((b) => (
        <path key={b.key} d={`M226 ${b.y} l6 -5 v10 z`} fill="var(--dmi-brake-advisory)" />
      ))}
      {plan.layeredSignals.map((s) => {
        const code = plan.signalCode(s.aspect);
        const color = code === "STP" ? "var(--dmi-signal-stop)" : code === "APR" ? DIAL_COLORS.YELLOW : code === "CLR" ? "var(--dmi-brake-advisory-speed)" : DIAL_COLORS.GRAY;
        return (
          <g key={s.key} data-signal={code}>
            <circle cx={77.5} cy={plan.yAt(s.distanceM)} r={5} fill={color} stroke="var(--dmi-plan-outline)" />
          </g>
        );
      })}
      {plan.routeConditionIcons.map((i) => (
        <g key={i.key} data-condition={i.symbol}>
          <title>{i.title}</title>
          <rect x={i.x - 9} y={i.y - 8} width={18} height={16} fill="none" stroke={DIAL_COLORS.YELLOW} />
          <text x={i.x} y={i.y + 3.5} textAnchor="middle" className="dmi-text" fontSize="8" fill={DIAL_COLORS.YELLOW}>
            {PLANNING_ICON_TEXT[i.symbol] ?? i.symbol}
          </text>
        </g>
      ))}
      {plan.visibleRouteObjects.map((o) => (
        <g key={o.key} data-route-object={o.kind}>
          <path d={`M222 ${o.y - 4} l4 4 l-4 4 l-4 -4 z`} fill={o.kind === "station" ? "var(--dmi-plan-marker)" : "var(--dmi-plan-muted)"} />
          <text x={216} y={o.y + 3} textAnchor="end" className="dmi-text" fontSize="9" fill="var(--dmi-plan-text)">
            {o.label.length > 14 ? `${o.label.slice(0, 13)}…` : o.label}
          </text>
        </g>
      ))}
      {plan.gradientLabel && (
        <text x={231} y={12} textAnchor="end" className="dmi-text" fontSize="9" fill="var(--dmi-plan-axis-label)">
          {plan.gradientLabel}
        </text>
      )}
      {!connected && (
        <>
          <rect {...NO_CONNECTION_PLATE} fill={OPAQUE_PANEL} />
          <text x={140} y={150} textAnchor="middle" className="dmi-text" fontSize="11" fill="var(--dmi-plan-empty)">
            {t("trainProtection.noConnectionText")}
          </text>
        </>
      )}
    </svg>
  );
});

// Area C: control indications.
function AreaC({ model }: { model: DmiScreenModel }) {
  const { t } = useI18n();
  const rect = model.shell.dashboardAreas.C;
  const c = model.dashboard!.areas.C;
  const cell = rect.width / 6;
  const level = levelIcon(c.etcsLevel, t);
  const cells: Array<{ label: string; text: string; tone?: string }> = [
    { label: t("dashboard.notch"), text: c.throttleNotch.text },
    { label: t("dashboard.effort"), text: c.effort.text, tone: c.effort.mode === "braking" ? DIAL_COLORS.ORANGE : undefined },
    { label: t("dashboard.automaticBrake").toUpperCase(), text: c.automaticBrakeStatus.text || "--" },
    { label: t("dashboard.gradient"), text: c.gradient.text },
  ];
  return (
    <g data-dmi-area="C">
      <Bevel {...rect} />
      {cells.map((x, i) => (
        <g key={x.label}>
          <Bevel x={rect.x + i * cell + 2} y={rect.y + 3} width={cell - 4} height={rect.height - 6} raised />
          <text x={rect.x + i * cell + cell / 2} y={rect.y + 17} textAnchor="middle" className="dmi-text" fontSize="8" fill={DIAL_COLORS.GRAY}>
            {x.label}
          </text>
          <text x={rect.x + i * cell + cell / 2} y={rect.y + 36} textAnchor="middle" className="dmi-digits" fontSize={x.text.length > 7 ? 10.5 : 12} fontWeight="600" fill={x.tone ?? DIAL_COLORS.WHITE}>
            {x.text.length > 9 ? `${x.text.slice(0, 8)}…` : x.text}
          </text>
        </g>
      ))}
      <DmiSymbol name={symbolOfFile(level.file)} x={rect.x + 4 * cell + 12} y={rect.y + 9} size={32} title={level.title} />
      {c.interventionSymbol ? (
        <DmiSymbol name="ST01" x={rect.x + 5 * cell + 12} y={rect.y + 9} size={32} title={`${t("dashboard.symbolBrakeIntervention")} (ST01)`} />
      ) : c.isSlipping ? (
        <text x={rect.x + 5 * cell + cell / 2} y={rect.y + 30} textAnchor="middle" className="dmi-text" fontSize="12" fontWeight="700" fill={DIAL_COLORS.ORANGE}>
          SLIP
        </text>
      ) : null}
    </g>
  );
}

/** The acknowledgement key of a message, drawn as a raised DMI button. */
function AckButton({ x, y, action, onPress }: { x: number; y: number; action: NonNullable<DmiMessageEntry["ackAction"]>; onPress(): void }) {
  const { t } = useI18n();
  const press = () => {
    if (!action.disabled) onPress();
  };
  return (
    <g
      role="button"
      tabIndex={action.disabled ? -1 : 0}
      aria-disabled={action.disabled ? "true" : "false"}
      aria-label={action.label}
      className="dmi-ack-button"
      data-audible-click="true"
      data-ack-id={action.id}
      onClick={press}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          press();
        }
      }}
    >
      <title>{action.unavailableReason ?? t("dashboard.acknowledge")}</title>
      <Bevel x={x} y={y} width={52} height={17} raised fill="var(--dmi-button-active-bg)" />
      <DmiSymbol name="DR04" x={x + 4} y={y + 2} size={13} />
      <text x={x + 34} y={y + 12.5} textAnchor="middle" className="dmi-text" fontSize="10" fontWeight="800" fill={action.disabled ? "var(--dmi-dial-muted)" : DIAL_COLORS.YELLOW}>
        {action.label}
      </text>
    </g>
  );
}

function MessageList({ rect, messages, onAck }: { rect: { x: number; y: number; width: number; height: number }; messages: DmiMessageEntry[]; onAck(id: string): void }) {
  const rows = messages.slice(0, 5);
  return (
    <g data-dmi-messages={messages.length}>
      {rows.length === 0 && (
        <text x={rect.x + 10} y={rect.y + 20} className="dmi-text" fontSize="10" fill="var(--dmi-log-empty)">
          —
        </text>
      )}
      {rows.map((m, i) => {
        const y = rect.y + 6 + i * 19;
        const color = m.type === "error" ? DIAL_COLORS.RED : m.type === "warn" ? DIAL_COLORS.ORANGE : DIAL_COLORS.WHITE;
        return (
          <g key={m.id} data-dmi-message={m.backendMessageId} data-ack={m.ackRequired ? "required" : "none"}>
            <text x={rect.x + 8} y={y + 12} className="dmi-digits" fontSize="10" fill="var(--dmi-log-time)">
              {m.time}
            </text>
            <text x={rect.x + 44} y={y + 12} className="dmi-text" fontSize="11" fontWeight={m.ackRequired ? 700 : 500} fill={color}>
              {m.text.length > 42 ? `${m.text.slice(0, 41)}…` : m.text}
            </text>
            {m.ackAction && <AckButton x={rect.x + rect.width - 58} y={y} action={m.ackAction} onPress={() => onAck(m.backendMessageId)} />}
          </g>
        );
      })}
    </g>
  );
}

const LAMP_TONES: Record<string, string> = {
  active: DIAL_COLORS.WHITE,
  inactive: "var(--dmi-faint)",
  unknown: DIAL_COLORS.GRAY,
  blinking: DIAL_COLORS.YELLOW,
  warning: DIAL_COLORS.YELLOW,
  "warning-red": DIAL_COLORS.RED,
  "blinking-warning": DIAL_COLORS.ORANGE,
};

function ProtectionPanel({ rect, panel }: { rect: { x: number; y: number; width: number; height: number }; panel: TrainProtectionPanel }) {
  const w = 40;
  return (
    <g data-dmi-protection={panel.available ? "available" : "unavailable"}>
      {panel.lamps.map((l, i) => (
        <g key={l.id} data-lamp={l.id} data-tone={l.tone} className={l.tone.startsWith("blinking") ? "dmi-blink" : undefined}>
          <title>{l.title}</title>
          <Bevel x={rect.x + 6 + i * (w + 4)} y={rect.y + 8} width={w} height={34} raised fill={l.tone === "inactive" ? DIAL_COLORS.BLACK_PANEL : "var(--dmi-button-active-bg)"} />
          <text x={rect.x + 6 + i * (w + 4) + w / 2} y={rect.y + (l.value ? 24 : 30)} textAnchor="middle" className="dmi-digits" fontSize="13" fontWeight="700" fill={LAMP_TONES[l.tone] ?? DIAL_COLORS.GRAY}>
            {l.label}
          </text>
          {l.value && (
            <text x={rect.x + 6 + i * (w + 4) + w / 2} y={rect.y + 36} textAnchor="middle" className="dmi-text" fontSize="8" fill={LAMP_TONES[l.tone] ?? DIAL_COLORS.GRAY}>
              {l.value}
            </text>
          )}
        </g>
      ))}
      {panel.messages.map((m, i) => (
        <text key={m.id} x={rect.x + 8} y={rect.y + 60 + i * 14} className="dmi-text" fontSize="11" fontWeight="700" fill={m.tone === "error" ? DIAL_COLORS.RED : m.tone === "warning" ? DIAL_COLORS.YELLOW : DIAL_COLORS.GRAY} data-panel-message={m.id}>
          <title>{m.title}</title>
          {m.text}
        </text>
      ))}
    </g>
  );
}

function AreaE({ model, onAck }: { model: DmiScreenModel; onAck(id: string): void }) {
  const rect = model.shell.dashboardAreas.E;
  const e = model.dashboard!.areas.E;
  return (
    <g data-dmi-area="E" data-dmi-area-e={e.display}>
      <Bevel {...rect} />
      {e.display === "train_protection" ? <ProtectionPanel rect={rect} panel={e.panel} /> : <MessageList rect={rect} messages={e.messages} onAck={onAck} />}
    </g>
  );
}

// Area G: status.
function AreaG({ model }: { model: DmiScreenModel }) {
  const { t } = useI18n();
  const rect = model.shell.dashboardAreas.G;
  const g = model.dashboard!.areas.G;
  const conn = connectionIcon(model.status.connection.status, false, t);
  const degraded = feedDegradedIcon(model.status.freshness, t);
  const target = g.planningTarget;
  const line = (y: number, label: string, text: string | null, color: string = DIAL_COLORS.WHITE) => (
    <g>
      <text x={rect.x + 10} y={y} className="dmi-text" fontSize="8" fill={DIAL_COLORS.GRAY}>
        {label}
      </text>
      <text x={rect.x + 70} y={y} className="dmi-text" fontSize="11" fontWeight="600" fill={color}>
        {text && text.length > 26 ? `${text.slice(0, 25)}…` : (text ?? "--")}
      </text>
    </g>
  );
  return (
    <g data-dmi-area="G">
      <Bevel {...rect} />
      {line(rect.y + 22, t("dashboard.loco"), g.locoName)}
      {line(rect.y + 40, t("dashboard.service"), g.serviceName)}
      {line(rect.y + 58, t("dashboard.time"), g.simTime ?? g.wallTime)}
      {line(rect.y + 76, t("dashboard.target"), target ? `${target.label} · ${target.distanceText}` : null, target ? DIAL_COLORS.YELLOW : DIAL_COLORS.GRAY)}
      {line(rect.y + 94, t("dashboard.roundTrip"), g.roundTripMs !== null ? `${Math.round(g.roundTripMs)} ms` : null)}
      <DmiSymbol name={symbolOfFile(conn.file)} x={rect.x + rect.width - 34} y={rect.y + rect.height - 32} size={26} title={conn.title} />
      {degraded && <DmiSymbol name={symbolOfFile(degraded.file)} x={rect.x + rect.width - 64} y={rect.y + rect.height - 32} size={26} title={degraded.title} />}
    </g>
  );
}

export interface DmiScreenProps {
  model: DmiScreenModel;
  plan: PlanningAreaModel;
  dial: SpeedDialModel;
  onAck(id: string): void;
}

/** The whole DMI in the main zone's units; the drawing scales with the frame. */
export function DmiScreen({ model, plan, dial, onAck }: DmiScreenProps) {
  if (!model.dashboard) return null;
  const b = model.dashboard.areas.B;
  return (
    <svg
      className="dmi-screen"
      viewBox={`${M_ZONE.x} ${M_ZONE.y} ${M_ZONE.width} ${M_ZONE.height}`}
      preserveAspectRatio="xMidYMin meet"
      data-dmi-supervision={String(b.supervision)}
      data-dmi-connected={model.status.connected ? "true" : "false"}
      data-dmi-generated={model.generatedAtMs ?? ""}
    >
      <AreaA model={model} />
      <SpeedDial dial={dial} modeSymbol={b.modeSymbol} />
      <AreaJ model={model} />
      <PlanningArea plan={plan} connected={model.status.connected} />
      <AreaC model={model} />
      <AreaE model={model} onAck={onAck} />
      <AreaG model={model} />
    </svg>
  );
}

export { buildPlanningAreaModel, buildSpeedDialModel };
