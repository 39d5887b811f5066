// The session's input rules whose source is on one device, and what uses the device.
import { Copy, Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { companionMode } from "../../api/invoke";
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
  const [advanced, setAdvanced] = useState(false);
  const id = rule.id;
  const enabled = isEnabled(rule);
  const names = ruleOutputIds(rule).map((vi) => virtualInputName(virtualInputs, vi));
  return (
    <li className="tessaly-rule" data-enabled={enabled ? "true" : "false"}>
      <div className="tessaly-rule-head">
        <strong>{rule.name}</strong>
        <span className="tessaly-rule-state" data-state={state}>
          {monitorStateText(state)}
        </span>
      </div>
      <p className="tessaly-rule-description">{describeRule(rule)}</p>
      <p className="tessaly-rule-outputs">
        {"Outputs: "}
        {names.length ? names.join(", ") : "None"}
      </p>
      {advanced && (
        <dl className="tessaly-rule-advanced">
          <dt>When</dt>
          <dd>{ruleTriggerText(rule)}</dd>
          <dt>Only If</dt>
          <dd>Always</dd>
          <dt>Do</dt>
          <dd>{names.length ? names.join(", ") : "No output"}</dd>
        </dl>
      )}
      <div className="tessaly-rule-actions">
        <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => onChange((saved) => toggledRules(saved, id, !enabled))}>
          {enabled ? "Disable" : "Enable"}
        </button>
        <button type="button" className="tessaly-button" disabled={companionMode} onClick={() => onChange((saved) => duplicatedRules(saved, id))}>
          <Copy size={11} aria-hidden="true" />
          Duplicate rule
        </button>
        <button type="button" className="tessaly-button tessaly-button-danger" disabled={companionMode} onClick={() => onChange((saved) => withoutRule(saved, id))}>
          <Trash2 size={11} aria-hidden="true" />
          Delete rule
        </button>
        <button type="button" className="tessaly-button tessaly-button-ghost" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)}>
          {advanced ? "Hide advanced" : "Advanced"}
        </button>
      </div>
    </li>
  );
}

export function RulesTab({ session, device, monitor, edit, onNewRule }: RulesTabProps) {
  const rules = rulesOnDevice(ruleEntries(session), device);
  const virtualInputs = virtualInputEntries(session);
  const states = new Map(monitor.map((m) => [m.rule_id, m.state]));
  const outputsAny = rules.some((r) => ruleOutputIds(r).length > 0);
  return (
    <div className="tessaly-rules">
      <header className="tessaly-panel-heading">
        <div>
          <h4>Rules On This Device</h4>
          <span className="tessaly-muted">{rules.length} configured</span>
        </div>
        <button type="button" className="tessaly-button tessaly-button-primary" disabled={companionMode} onClick={onNewRule}>
          <Plus size={11} aria-hidden="true" />
          New Rule
        </button>
      </header>
      {rules.length === 0 ? (
        <p className="tessaly-empty-note">No rules yet. Click New Rule and move a controller input to get started.</p>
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
      {outputsAny && <p className="tessaly-note">Virtual inputs created here appear in Mapping as bindable sources.</p>}
    </div>
  );
}

export function UsedByTab({ session, device }: { session: GameSession; device: string }) {
  const used = usedBy(rulesOnDevice(ruleEntries(session), device), virtualInputEntries(session));
  return (
    <div className="tessaly-used-by">
      <section>
        <h4 className="tessaly-group-heading">Input rules</h4>
        {used.rules.length ? (
          <ul>
            {used.rules.map((name, i) => (
              <li key={i}>{name}</li>
            ))}
          </ul>
        ) : (
          <p className="tessaly-empty-note">No input rules reference this device. Use the Rules tab to create one.</p>
        )}
      </section>
      <section>
        <h4 className="tessaly-group-heading">Virtual inputs</h4>
        {used.virtualInputs.length ? (
          <ul>
            {used.virtualInputs.map((name, i) => (
              <li key={i}>{name}</li>
            ))}
          </ul>
        ) : (
          <p className="tessaly-empty-note">No virtual inputs created for this device yet.</p>
        )}
      </section>
      <section>
        <h4 className="tessaly-group-heading">Warnings</h4>
        {used.duplicates.length ? (
          <ul className="tessaly-warning-list">
            {used.duplicates.map((name, i) => (
              <li key={i}>{name} is emitted by more than one rule.</li>
            ))}
          </ul>
        ) : (
          <p className="tessaly-empty-note">No duplicate virtual outputs found on this device.</p>
        )}
      </section>
    </div>
  );
}
