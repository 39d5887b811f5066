// The telemetry view: the live endpoint tree of Train Sim World, browsed with list_nodes, and the
// export of one node's subtree after its preview, with the progress of the running export.
import { ChevronDown, ChevronRight, Folder, FolderOpen, Loader2, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { exportTswSubtree, listNodes, openExportFolder, previewTswSubtreeExport } from "../api/commands";
import { subscribeShellEvent } from "../api/events";
import { companionMode, errorText } from "../api/invoke";
import { useI18n } from "../i18n/LanguageProvider";
import { countOf, withPrefix } from "../i18n/join";
import type { TranslateFn } from "../i18n/translator";
import { NO_ACTIVE_TSW_SESSION } from "../shell/alerts";
import { connectionFailure, type ConnectionFailure } from "../shell/connectionFailure";
import { appStore, connectionErrorStateOf } from "../stores/appStore";
import { cleanRows, confirmationText, durationText, type NodeRow, type SubtreeExportPreview } from "./telemetryModel";
import type { SessionViewProps } from "./viewProps";

interface Progress {
  phase: string;
  current_path: string;
  visited_node_count: number;
  queued_node_count: number;
  endpoint_count: number;
  stored_endpoint_count: number;
  max_nodes: number;
  truncated: boolean;
  message: string;
}

interface ExportResult {
  file_name: string;
  file_path: string;
  file_size_bytes: number;
  endpoint_success_count: number;
  invalid_endpoint_count: number;
  skipped_unsafe_endpoint_count: number;
  truncated: boolean;
}

interface ExportActions {
  exportingPath: string | null;
  onExport(path: string): void;
}

function NodeRowView({ row, depth, actions }: { row: NodeRow; depth: number; actions: ExportActions }) {
  const { t } = useI18n();
  const [expanded, setExpanded] = useState(false);
  const [children, setChildren] = useState<NodeRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const error = useListingError(failure);
  const [loaded, setLoaded] = useState(false);

  const toggle = () => {
    const opening = !expanded;
    setExpanded(opening);
    if (!opening) return;
    setFailure(null);
    setLoading(true);
    listNodes(row.path)
      .then((answer) => {
        setChildren(cleanRows(answer));
        setLoaded(true);
      })
      .catch((e) => setFailure(errorText(e)))
      .finally(() => setLoading(false));
  };

  const expandable = loading || !loaded || row.has_children || children.length > 0;
  const exporting = actions.exportingPath === row.path;
  let second: string | null = null;
  if (row.collapsed_children > 0) second = `${row.collapsed_children}+ ${t("telemetry.nested")}`;
  else if (row.child_count > 0) second = countOf("telemetry.child", row.child_count, t);
  else if (loaded && children.length === 0) second = t("telemetry.leaf");
  return (
    <li className="telemetry-node" data-path={row.path}>
      <div className="telemetry-node-row" style={{ paddingLeft: depth * 18 }}>
        {expandable ? (
          <button type="button" className="telemetry-node-toggle" aria-label={t(expanded ? "telemetry.collapseNode" : "telemetry.expandNode")} onClick={toggle}>
            {loading ? <Loader2 className="telemetry-spin" size={14} /> : expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          </button>
        ) : (
          <span className="telemetry-node-toggle-space" />
        )}
        {expanded ? <FolderOpen size={14} /> : <Folder size={14} />}
        <span className="telemetry-node-name" title={row.path}>
          {row.name}
        </span>
        {(row.endpoint_count > 0 || loaded) && (
          <span className="telemetry-badge">
            {countOf(row.endpoint_count === 1 ? "telemetry.endpointSingle" : "telemetry.endpointCount", row.endpoint_count, t)}
          </span>
        )}
        {second && <span className="telemetry-badge">{second}</span>}
        <button
          type="button"
          className="tessaly-button telemetry-export-button"
          title={t("telemetry.exportTitle")}
          disabled={exporting || companionMode}
          onClick={() => actions.onExport(row.path)}
        >
          {t(exporting ? "telemetry.exporting" : "telemetry.export")}
        </button>
      </div>
      {error && <p className="telemetry-error">{error}</p>}
      {expanded && loaded && !error && children.length === 0 && <p className="telemetry-empty">{t("telemetry.noChildren")}</p>}
      {expanded && children.length > 0 && (
        <ul className="telemetry-node-list">
          {children.map((child) => (
            <NodeRowView key={child.path} row={child} depth={depth + 1} actions={actions} />
          ))}
        </ul>
      )}
    </li>
  );
}

// The phases the export reports; another phase is shown as it comes.
const PHASE_KEYS: Record<string, string> = {
  queued: "telemetry.phaseQueued",
  crawling: "telemetry.phaseCrawling",
  writing: "telemetry.phaseWriting",
  finished: "telemetry.phaseFinished",
};

const queuedProgress = (path: string, t: TranslateFn): Progress => ({
  phase: "queued",
  current_path: path,
  visited_node_count: 0,
  queued_node_count: 0,
  endpoint_count: 0,
  stored_endpoint_count: 0,
  max_nodes: 0,
  truncated: false,
  message: t("telemetry.preparing"),
});

// Why the link cannot reach the game while it cannot, in the window's language.
function useConnectionFailure(t: TranslateFn): ConnectionFailure | null {
  return connectionFailure(appStore(useShallow(connectionErrorStateOf)), t, companionMode);
}

// A listing that fails while the connection box says why: the engine's text says the same in
// English (for the key with the file), so the listing only says when it can list, also once the
// box has moved on to another failure.
function useListingError(error: string | null): string | null {
  const { t } = useI18n();
  const linkFails = useConnectionFailure(t) !== null;
  const linkError = useRef<string | null>(null);
  if (error !== null && linkFails) linkError.current = error;
  return error !== null && error === linkError.current ? t("telemetry.listOnceConnected") : error;
}

// Why the game cannot be reached while it cannot: the cause, the key file or the game's address
// and what to do in the window's language; an error of a kind this page does not know in the
// engine's own words.
function ConnectionProblem() {
  const { t } = useI18n();
  const error = appStore((s) => s.connectionError);
  const failure = useConnectionFailure(t);
  if (!error || error === NO_ACTIVE_TSW_SESSION) return null;
  return (
    <section className="telemetry-panel telemetry-status telemetry-connection" role="status">
      <h3>{t("apiKey.heading")}</h3>
      <div className="telemetry-box">
        {failure ? (
          <>
            <strong className="telemetry-error">{failure.cause}</strong>
            {failure.where && <code>{failure.where}</code>}
            <span>{failure.hint}</span>
            {failure.reason && <span>{failure.reason}</span>}
          </>
        ) : (
          <strong className="telemetry-error">{error}</strong>
        )}
      </div>
    </section>
  );
}

export default function Telemetry(_props: SessionViewProps) {
  const { t } = useI18n();
  const [shown, setShown] = useState(true);
  const [rows, setRows] = useState<NodeRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [treeFailure, setTreeFailure] = useState<string | null>(null);
  const treeError = useListingError(treeFailure);
  const [exportingPath, setExportingPath] = useState<string | null>(null);
  const [exportFailure, setExportFailure] = useState<string | null>(null);
  const [folderFailure, setFolderFailure] = useState<string | null>(null);
  const exportError = useListingError(exportFailure) ?? folderFailure;
  const [lastExport, setLastExport] = useState<ExportResult | null>(null);
  const [lastPreview, setLastPreview] = useState<SubtreeExportPreview | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const triedWhileShown = useRef(false);
  // An export that failed or was turned down has ended: a progress event of it that comes after
  // its answer is dropped.
  const exportEnded = useRef(false);

  const loadTop = useCallback(() => {
    setLoading(true);
    listNodes("Root")
      .then((answer) => {
        setRows(cleanRows(answer));
        setTreeFailure(null);
      })
      .catch((e) => setTreeFailure(errorText(e)))
      .finally(() => setLoading(false));
  }, []);

  useEffect(() => {
    if (!shown) {
      triedWhileShown.current = false;
      return;
    }
    if (rows.length === 0 && !triedWhileShown.current) {
      triedWhileShown.current = true;
      loadTop();
    }
  }, [shown, rows.length, loadTop]);

  // A listing that failed while the game could not be reached is listed again once it can.
  const linked = appStore((s) => s.status === "connected");
  const wasLinked = useRef(linked);
  useEffect(() => {
    const back = linked && !wasLinked.current;
    wasLinked.current = linked;
    if (back && shown && treeFailure !== null) loadTop();
  }, [linked]);

  useEffect(
    () =>
      subscribeShellEvent("tsw_api_dump_progress", (payload) => {
        if (!payload || typeof payload !== "object" || exportEnded.current) return;
        const p = payload as Progress;
        setProgress(p);
        if (p.phase === "finished") setExportingPath(null);
      }),
    [],
  );

  const onExport = async (path: string) => {
    if (companionMode) return;
    setExportFailure(null);
    setFolderFailure(null);
    exportEnded.current = false;
    setProgress(queuedProgress(path, t));
    try {
      const preview = (await previewTswSubtreeExport(path)) as SubtreeExportPreview;
      setLastPreview(preview);
      if (!window.confirm(confirmationText(preview, t))) {
        exportEnded.current = true;
        setProgress(null);
        return;
      }
      setExportingPath(path);
      setLastExport(null);
      setLastExport((await exportTswSubtree(path)) as ExportResult);
    } catch (e) {
      exportEnded.current = true;
      setProgress(null);
      setExportFailure(errorText(e));
    } finally {
      setExportingPath(null);
    }
  };

  const openFolder = () => {
    if (!lastExport) return;
    setExportFailure(null);
    openExportFolder(lastExport.file_path).catch((e) => setFolderFailure(errorText(e)));
  };

  const showStatus = progress || lastPreview || lastExport || exportError;
  return (
    <div className="telemetry-view" data-view="Telemetry">
      <ConnectionProblem />
      <section className="telemetry-panel">
        <header className="telemetry-panel-header">
          <div>
            <h3>{t("telemetry.title")}</h3>
            <p>
              {t("telemetry.browsePrefix")} <code>/list</code> {t("telemetry.browseSuffix")}
            </p>
          </div>
          <button type="button" className="tessaly-button" disabled={loading} onClick={loadTop}>
            <RefreshCw size={14} className={loading ? "telemetry-spin" : undefined} /> {t("common.refresh")}
          </button>
          <button type="button" className="tessaly-button" onClick={() => setShown((s) => !s)}>
            {t(shown ? "common.hide" : "common.show")}
          </button>
        </header>
        {shown && (
          <div className="telemetry-tree">
            {loading && rows.length === 0 && <p className="telemetry-empty">{t("telemetry.loadingTree")}</p>}
            {treeError && <p className="telemetry-error">{treeError}</p>}
            <ul className="telemetry-node-list">
              {rows.map((row) => (
                <NodeRowView key={row.path} row={row} depth={0} actions={{ exportingPath, onExport }} />
              ))}
            </ul>
          </div>
        )}
      </section>
      {showStatus && (
        <section className="telemetry-panel telemetry-status">
          <h3>{t("telemetry.exportStatus")}</h3>
          {progress && (
            <div className="telemetry-box telemetry-progress">
              <strong>{progress.message}</strong>
              <span>{withPrefix("telemetry.phasePrefix", PHASE_KEYS[progress.phase] ? t(PHASE_KEYS[progress.phase]) : progress.phase, t)}</span>
              <span>
                {withPrefix("telemetry.nodesPrefix", progress.visited_node_count, t)}
                {progress.max_nodes > 0 ? ` / ${progress.max_nodes}` : ""}
              </span>
              <span>{withPrefix("telemetry.queuedPrefix", progress.queued_node_count, t)}</span>
              <span>{withPrefix("telemetry.endpointsPrefix", progress.endpoint_count, t)}</span>
              <span>{withPrefix("telemetry.writtenPrefix", progress.stored_endpoint_count, t)}</span>
              {progress.truncated && <span className="telemetry-warning">{t("telemetry.truncated")}</span>}
              <code>{progress.current_path}</code>
            </div>
          )}
          {lastPreview && !lastExport && (
            <div className="telemetry-box telemetry-preview">
              <strong>{t("telemetry.lastPreview")}</strong>
              <span>{lastPreview.node_name}</span>
              <span>
                {`${countOf("telemetry.endpointsAcross", lastPreview.endpoint_count, t)} ${countOf(lastPreview.total_node_count === 1 ? "telemetry.nodeSingle" : "telemetry.nodeCount", lastPreview.total_node_count, t)}.`}
              </span>
              <span>{withPrefix("telemetry.estimatedTimePrefix", durationText(lastPreview.estimated_duration_secs), t)}</span>
            </div>
          )}
          {lastExport && (
            <div className="telemetry-box telemetry-last-export">
              <strong>{t("telemetry.lastFile")}</strong>
              <span>{lastExport.file_name}</span>
              <button type="button" className="tessaly-button" onClick={openFolder}>
                {t("telemetry.openFolder")}
              </button>
              <span>{`${withPrefix("telemetry.sizePrefix", lastExport.file_size_bytes.toLocaleString(), t)} ${t("telemetry.bytes")}`}</span>
              <span>{withPrefix("telemetry.readPrefix", lastExport.endpoint_success_count, t)}</span>
              <span>{withPrefix("telemetry.invalidPrefix", lastExport.invalid_endpoint_count, t)}</span>
              {lastExport.skipped_unsafe_endpoint_count > 0 && (
                <span className="telemetry-warning">{withPrefix("telemetry.skippedUnsafePrefix", lastExport.skipped_unsafe_endpoint_count, t)}</span>
              )}
              {lastExport.truncated && <span>{t("telemetry.truncated")}</span>}
            </div>
          )}
          {exportError && <p className="telemetry-error">{withPrefix("telemetry.exportErrorPrefix", exportError, t)}</p>}
        </section>
      )}
    </div>
  );
}
