// The log view: the newest lines of the engine's in-memory log store, narrowed by level, target
// prefix and message text, read again every second and copied out as plain text.
import { Check, Clipboard, RefreshCw, Search, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { filterLogs, getLogTail } from "../api/commands";
import { errorText } from "../api/invoke";
import { useI18n } from "../i18n/LanguageProvider";
import { logLineStore } from "../stores/logLineStore";
import { LOG_LEVELS, cleanLines, copyText, levelTone, logRequest, timeCell } from "./logsModel";

const SETTLE_MS = 200;
const POLL_MS = 1000;
const COPIED_MS = 1500;

function ClearableField({ value, onChange, placeholder, clearLabel, icon }: { value: string; onChange(v: string): void; placeholder: string; clearLabel: string; icon?: boolean }) {
  return (
    <div className="logs-field">
      {icon && <Search size={13} className="logs-field-icon" aria-hidden />}
      <input type="text" value={value} placeholder={placeholder} spellCheck={false} onChange={(e) => onChange(e.target.value)} />
      {value !== "" && (
        <button type="button" className="logs-field-clear" aria-label={clearLabel} title={clearLabel} onClick={() => onChange("")}>
          <X size={12} />
        </button>
      )}
    </div>
  );
}

export default function Logs() {
  const { t } = useI18n();
  const lines = logLineStore((s) => s.lines);
  const autoScroll = logLineStore((s) => s.autoScroll);
  const [level, setLevel] = useState("TRACE");
  const [target, setTarget] = useState("");
  const [search, setSearch] = useState("");
  const [refreshing, setRefreshing] = useState(0);
  const [copied, setCopied] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  const filter = useRef({ level, target, search });
  filter.current = { level, target, search };
  const sent = useRef(0);
  const applied = useRef(0);
  const settled = useRef(0);
  const scroller = useRef<HTMLDivElement>(null);

  // An answer replaces the lines unless a later request has already answered, so a slow reply
  // to an earlier filter never overwrites the lines of the current one. Failures keep the lines
  // and say so until a later request answers.
  const settle = useCallback((seq: number, reason: string | null) => {
    if (seq <= settled.current) return;
    settled.current = seq;
    setFailure(reason);
  }, []);
  const load = useCallback((spinner: boolean) => {
    const request = logRequest(filter.current.level, filter.current.target, filter.current.search);
    const seq = ++sent.current;
    if (spinner) setRefreshing((n) => n + 1);
    const call = request.cmd === "get_log_tail" ? getLogTail(request.lines) : filterLogs(request.filter);
    call
      .then((answer) => {
        const next = cleanLines(answer);
        if (!next) {
          settle(seq, "");
          return;
        }
        if (seq > applied.current) {
          applied.current = seq;
          logLineStore.getState().setLines(next);
        }
        settle(seq, null);
      })
      .catch((error: unknown) => settle(seq, errorText(error)))
      .finally(() => {
        if (spinner) setRefreshing((n) => n - 1);
      });
  }, [settle]);

  useEffect(() => {
    load(false);
    const poll = setInterval(() => load(false), POLL_MS);
    return () => clearInterval(poll);
  }, [load]);

  useEffect(() => {
    const settle = setTimeout(() => load(true), SETTLE_MS);
    return () => clearTimeout(settle);
  }, [load, level, target, search]);

  // Before paint, so that new lines never show for a frame above the end.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && logLineStore.getState().autoScroll) el.scrollTop = el.scrollHeight;
  }, [lines]);

  useEffect(() => {
    if (!copied) return;
    const back = setTimeout(() => setCopied(0), COPIED_MS);
    return () => clearTimeout(back);
  }, [copied]);

  const copy = () => {
    navigator.clipboard
      .writeText(copyText(lines))
      .then(() => setCopied((n) => n + 1))
      .catch(() => undefined);
  };

  return (
    <div className="logs-view" data-view="Logs">
      <div className="logs-toolbar">
        <select className="logs-level" aria-label={t("logs.levelFilter")} value={level} onChange={(e) => setLevel(e.target.value)}>
          {LOG_LEVELS.map((l) => (
            <option key={l.value} value={l.value}>
              {t(l.label)}
            </option>
          ))}
        </select>
        <ClearableField value={target} onChange={setTarget} placeholder={t("logs.targetPlaceholder")} clearLabel={t("logs.clearTarget")} />
        <ClearableField value={search} onChange={setSearch} placeholder={t("logs.searchPlaceholder")} clearLabel={t("logs.clearSearch")} icon />
        <label className="logs-autoscroll">
          <input type="checkbox" checked={autoScroll} onChange={(e) => logLineStore.getState().setAutoScroll(e.target.checked)} />
          {t("logs.autoScroll")}
        </label>
        <span className="logs-count">
          {lines.length} {t("logs.linesCount")}
        </span>
        <button type="button" className="tessaly-button tessaly-button-square" title={t("logs.refresh")} aria-label={t("logs.refresh")} disabled={refreshing > 0} onClick={() => load(true)}>
          <RefreshCw size={14} className={refreshing > 0 ? "animate-spin" : undefined} />
        </button>
        <button type="button" className="tessaly-button tessaly-button-square" title={t("logs.copyLogs")} aria-label={t("logs.copyLogs")} disabled={lines.length === 0} onClick={copy}>
          {copied > 0 ? <Check size={14} data-icon="check" /> : <Clipboard size={14} data-icon="clipboard" />}
        </button>
      </div>
      {failure !== null && (
        <p className="logs-failure" role="alert" title={failure}>
          {failure === "" ? t("logs.loadFailed") : `${t("logs.loadFailed")} ${failure}`}
        </p>
      )}
      <div className="logs-table-scroll" ref={scroller}>
        {lines.length === 0 ? (
          <p className="logs-empty">{t("logs.noLines")}</p>
        ) : (
          <table className="logs-table">
            <thead>
              <tr>
                <th className="logs-col-time">{t("logs.colTime")}</th>
                <th className="logs-col-level">{t("logs.colLevel")}</th>
                <th className="logs-col-target">{t("logs.colTarget")}</th>
                <th>{t("logs.colMessage")}</th>
              </tr>
            </thead>
            <tbody>
              {lines.map((line, i) => (
                <tr key={i}>
                  <td className="logs-time">{timeCell(line.timestamp)}</td>
                  <td className="logs-level-cell" data-tone={levelTone(line.level)}>
                    {line.level}
                  </td>
                  <td className="logs-target" title={line.target}>
                    {line.target}
                  </td>
                  <td className="logs-message">{line.message}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
