import { Activity, ArrowLeft, CircleDot, FileText, Gamepad2, Gauge, House, Monitor, Settings, Target, type LucideIcon } from "lucide-react";
import { useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import { useI18n } from "../i18n/LanguageProvider";
import { useFittedLabels } from "./fitLabels";
import { isSoftkeyActive, softkeyTarget, type SoftkeyAction, type SoftkeyIcon, type SoftkeyPage } from "./softkeys";

const ICONS: Record<SoftkeyIcon, LucideIcon> = {
  activity: Activity,
  "arrow-left": ArrowLeft,
  "circle-dot": CircleDot,
  "file-text": FileText,
  gamepad: Gamepad2,
  gauge: Gauge,
  home: House,
  monitor: Monitor,
  settings: Settings,
  target: Target,
};

export function SoftkeyBar({ page, onCommand }: { page: SoftkeyPage; onCommand(command: string): void }) {
  const { t } = useI18n();
  const location = useLocation();
  const navigate = useNavigate();
  const path = location.pathname + location.search;
  const bar = useRef<HTMLElement>(null);
  useFittedLabels(bar, ".etcs-softkey-label");

  const press = (action: SoftkeyAction) => {
    if (action.disabled) return;
    if (action.kind === "route") navigate(softkeyTarget(action, path));
    else onCommand(action.command);
  };

  return (
    <nav
      ref={bar}
      className="etcs-softkey-bar"
      aria-label={t("shell.softkeys")}
      data-softkey-page={page.kind}
      style={{ display: "grid", gridTemplateRows: "repeat(9, 50px)" }}
    >
      {page.slots.map((action, i) => (
        <div key={i} className="etcs-softkey-cell" data-softkey-cell={i + 1} data-softkey-empty={action ? "false" : "true"}>
          {action && <SoftkeyButton action={action} active={action.kind === "route" && isSoftkeyActive(action, path)} onPress={press} />}
        </div>
      ))}
    </nav>
  );
}

function SoftkeyButton({ action, active, onPress }: { action: SoftkeyAction; active: boolean; onPress(a: SoftkeyAction): void }) {
  const Icon = ICONS[action.icon];
  const title = action.disabled && action.unavailableReason ? `${action.title}: ${action.unavailableReason}` : action.title;
  return (
    <button
      type="button"
      className="etcs-softkey-button dmi-speed-cell-bevel-raised"
      title={title}
      aria-label={title}
      aria-current={active ? "page" : undefined}
      aria-pressed={action.kind === "command" ? Boolean(action.pressed) : undefined}
      aria-disabled={action.disabled ? "true" : undefined}
      disabled={action.disabled}
      data-audible-click={action.disabled ? undefined : "true"}
      data-softkey-action={action.id}
      data-softkey-kind={action.kind}
      data-softkey-disabled={action.disabled ? "true" : "false"}
      data-softkey-to={action.kind === "route" ? action.to : undefined}
      data-softkey-active-to={action.kind === "route" ? action.activeTo : undefined}
      data-softkey-hit-target="cell"
      onClick={() => onPress(action)}
    >
      <span className="etcs-softkey-icon">
        <Icon size={13} strokeWidth={2.4} aria-hidden="true" />
      </span>
      <span className="etcs-softkey-label">{action.label}</span>
    </button>
  );
}
