// The session's input rules whose source is on one device, and what uses the device.
import { Copy, Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { companionMode } from "../../api/invoke";
import { countOf, withSuffix } from "../../i18n/join";
import { useI18n } from "../../i18n/LanguageProvider";
import type { GameSession, InputRuleMonitorEntry, SessionInputRule, VirtualInput } from "../../../generated/records";
import type { SessionEdit } from "./edits";
import {
  describeRule,
  duplicatedRules,
  isEnabled,
  monitorStateText,
  ruleEntries,
  ruleOutputIds,
  rulesOnDevice,
  ruleTriggerText,
  toggledRules,
  usedBy,
  virtualInputEntries,
  virtualInputName,
  withoutRule,
} from "./rules";

export type MonitorRow = InputRuleMonitorEntry;

export interface RulesTabProps {
  session: GameSession;
  device: string;
  monitor: MonitorRow[];
  edit: SessionEdit;
  onNewRule(): void;
}

type RulesChange = (saved: readonly SessionInputRule[]) => SessionInputRule[];

function RuleItem({ rule, virtualInputs, state, onChange }: { rule: SessionInputRule; virtualInputs: readonly VirtualInput[]; state: string; onChange(change: RulesChange): void }) {
  const { t } = useI18n();
  const [advanced, setAdvanced] = useState(false);
  const id = rule.id;
  const enabled = isEnabled(rule);
  const names = ruleOutputIds(rule).map((vi) => virtualInputName(virtualInputs, vi));
  return (
    <li className="tessaly-rule" data-enabled={enabled ? "true" : "false"}>
      <div className="tessaly-rule-head">
        <strong>{rule.name}</strong>
        <span className="tessaly-rule-state" data-state={state}>
          {monitorStateText(state, t)}
        </span>
      </div>
      <p className="tessaly-rule-description">{describeRule(rule, t)}</p>
      <p className="tessaly-rule-outputs">
        {`${t("rules.outputsPrefix")} `}
        {names.length ? names.join(", ") : t("rules.none")}
      </p>
      {advanced && (
        <dl className="tessaly-rule-advanced">
          <dt>{t("rules.when")}</dt>
          <dd>{ruleTriggerText(rule, t)}</dd>
          <dt>{t("rules.onlyIf")}</dt>
          <dd>{t("rules.always")}</dd>
          <dt>{t("rules.do")}</dt>
          <dd>{names.length ? names.join(", ") : t("rules.noOutput")}</dd>
        </dl>
      )}
      <div className="tessaly-rule-actions">
        <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => onChange((saved) => toggledRules(saved, id, !enabled))}>
          {t(enabled ? "rules.disable" : "rules.enable")}
        </button>
        <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => onChange((saved) => duplicatedRules(saved, id))}>
          <Copy size={11} aria-hidden="true" />
          {t("rules.duplicate")}
        </button>
        <button type="button" className="tessaly-button tessaly-button-danger" disabled={companionMode} onClick={() => onChange((saved) => withoutRule(saved, id))}>
          <Trash2 size={11} aria-hidden="true" />
          {t("rules.delete")}
        </button>
        <button type="button" className="tessaly-button tessaly-button-ghost" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)}>
          {t(advanced ? "rules.hideAdvanced" : "rules.advanced")}
        </button>
      </div>
    </li>
  );
}

export function RulesTab({ session, device, monitor, edit, onNewRule }: RulesTabProps) {
  const { t } = useI18n();
  const rules = rulesOnDevice(ruleEntries(session), device);
  const virtualInputs = virtualInputEntries(session);
  const states = new Map(monitor.map((m) => [m.rule_id, m.state]));
  const outputsAny = rules.some((r) => ruleOutputIds(r).length > 0);
  return (
    <div className="tessaly-rules">
      <header className="tessaly-panel-heading">
        <div>
          <h4>{t("rules.onThisDevice")}</h4>
          <span className="tessaly-muted">{countOf("rules.configured", rules.length, t)}</span>
        </div>
        <button type="button" className="tessaly-button tessaly-button-primary" disabled={companionMode} onClick={onNewRule}>
          <Plus size={11} aria-hidden="true" />
          {t("rules.newRule")}
        </button>
      </header>
      {rules.length === 0 ? (
        <p className="tessaly-empty-note">{t("rules.noRules")}</p>
      ) : (
        <ul className="tessaly-rule-list">
          {rules.map((rule) => (
            <RuleItem
              key={rule.id}
              rule={rule}
              virtualInputs={virtualInputs}
              state={states.get(rule.id) ?? "idle"}
              onChange={(change) => void edit((saved) => ({ input_rules: change(saved.input_rules) }))}
            />
          ))}
        </ul>
      )}
      {outputsAny && <p className="tessaly-note">{t("rules.virtualInputsNote")}</p>}
    </div>
  );
}

export function UsedByTab({ session, device }: { session: GameSession; device: string }) {
  const { t } = useI18n();
  const used = usedBy(rulesOnDevice(ruleEntries(session), device), virtualInputEntries(session));
  return (
    <div className="tessaly-used-by">
      <section>
        <h4 className="tessaly-group-heading">{t("rules.inputRules")}</h4>
        {used.rules.length ? (
          <ul>
            {used.rules.map((name, i) => (
              <li key={i}>{name}</li>
            ))}
          </ul>
        ) : (
          <p className="tessaly-empty-note">{t("rules.noInputRules")}</p>
        )}
      </section>
      <section>
        <h4 className="tessaly-group-heading">{t("rules.virtualInputs")}</h4>
        {used.virtualInputs.length ? (
          <ul>
            {used.virtualInputs.map((name, i) => (
              <li key={i}>{name}</li>
            ))}
          </ul>
        ) : (
          <p className="tessaly-empty-note">{t("rules.noVirtualInputs")}</p>
        )}
      </section>
      <section>
        <h4 className="tessaly-group-heading">{t("rules.warnings")}</h4>
        {used.duplicates.length ? (
          <ul className="tessaly-warning-list">
            {used.duplicates.map((name, i) => (
              <li key={i}>{withSuffix("rules.emittedTwiceSuffix", name, t)}</li>
            ))}
          </ul>
        ) : (
          <p className="tessaly-empty-note">{t("rules.noDuplicates")}</p>
        )}
      </section>
    </div>
  );
}
