// The telemetry view: the live endpoint tree of Train Sim World, browsed with list_nodes, and the
// export of one node's subtree after its preview, with the progress of the running export.
import { ChevronDown, ChevronRight, Folder, FolderOpen, Loader2, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { exportTswSubtree, listNodes, openExportFolder, previewTswSubtreeExport } from "../api/commands";
import { subscribeShellEvent } from "../api/events";
import { companionMode, errorText } from "../api/invoke";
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
  const [expanded, setExpanded] = useState(false);
  const [children, setChildren] = useState<NodeRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);

  const toggle = () => {
    const opening = !expanded;
    setExpanded(opening);
    if (!opening) return;
    setError(null);
    setLoading(true);
    listNodes(row.path)
      .then((answer) => {
        setChildren(cleanRows(answer));
        setLoaded(true);
      })
      .catch((e) => setError(errorText(e)))
      .finally(() => setLoading(false));
  };

  const expandable = loading || !loaded || row.has_children || children.length > 0;
  const exporting = actions.exportingPath === row.path;
  let second: string | null = null;
  if (row.collapsed_children > 0) second = `${row.collapsed_children}+ nested`;
  else if (row.child_count > 0) second = `${row.child_count} child`;
  else if (loaded && children.length === 0) second = "leaf";
  return (
    <li className="telemetry-node" data-path={row.path}>
      <div className="telemetry-node-row" style={{ paddingLeft: depth * 18 }}>
        {expandable ? (
          <button type="button" className="telemetry-node-toggle" aria-label={expanded ? "Collapse node" : "Expand node"} onClick={toggle}>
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
            {row.endpoint_count} endpoint{row.endpoint_count === 1 ? "" : "s"}
          </span>
        )}
        {second && <span className="telemetry-badge">{second}</span>}
        <button
          type="button"
          className="tessaly-button telemetry-export-button"
          title="Export this node and all children"
          disabled={exporting || companionMode}
          onClick={() => actions.onExport(row.path)}
        >
          {exporting ? "Exporting..." : "Export"}
        </button>
      </div>
      {error && <p className="telemetry-error">{error}</p>}
      {expanded && loaded && !error && children.length === 0 && <p className="telemetry-empty">No child nodes returned for this path.</p>}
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

const queuedProgress = (path: string): Progress => ({
  phase: "queued",
  current_path: path,
  visited_node_count: 0,
  queued_node_count: 0,
  endpoint_count: 0,
  stored_endpoint_count: 0,
  max_nodes: 0,
  truncated: false,
  message: "Preparing subtree export...",
});

export default function Telemetry(_props: SessionViewProps) {
  const [shown, setShown] = useState(true);
  const [rows, setRows] = useState<NodeRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [treeError, setTreeError] = useState<string | null>(null);
  const [exportingPath, setExportingPath] = useState<string | null>(null);
  const [exportError, setExportError] = useState<string | null>(null);
  const [lastExport, setLastExport] = useState<ExportResult | null>(null);
  const [lastPreview, setLastPreview] = useState<SubtreeExportPreview | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const triedWhileShown = useRef(false);

  const loadTop = useCallback(() => {
    setLoading(true);
    listNodes("Root")
      .then((answer) => {
        setRows(cleanRows(answer));
        setTreeError(null);
      })
      .catch((e) => setTreeError(errorText(e)))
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

  useEffect(
    () =>
      subscribeShellEvent("tsw_api_dump_progress", (payload) => {
        if (!payload || typeof payload !== "object") return;
        const p = payload as Progress;
        setProgress(p);
        if (p.phase === "finished") setExportingPath(null);
      }),
    [],
  );

  const onExport = async (path: string) => {
    if (companionMode) return;
    setExportError(null);
    setProgress(queuedProgress(path));
    try {
      const preview = (await previewTswSubtreeExport(path)) as SubtreeExportPreview;
      setLastPreview(preview);
      if (!window.confirm(confirmationText(preview))) {
        setProgress(null);
        return;
      }
      setExportingPath(path);
      setLastExport(null);
      setLastExport((await exportTswSubtree(path)) as ExportResult);
    } catch (e) {
      setExportError(errorText(e));
    } finally {
      setExportingPath(null);
    }
  };

  const openFolder = () => {
    if (!lastExport) return;
    openExportFolder(lastExport.file_path).catch((e) => setExportError(errorText(e)));
  };

  const showStatus = progress || lastPreview || lastExport || exportError;
  return (
    <div className="telemetry-view" data-view="Telemetry">
      <section className="telemetry-panel">
        <header className="telemetry-panel-header">
          <div>
            <h3>Selective telemetry export</h3>
            <p>
              Browse live <code>/list</code> nodes, then export a single node with all of its child nodes and endpoint reads.
            </p>
          </div>
          <button type="button" className="tessaly-button" disabled={loading} onClick={loadTop}>
            <RefreshCw size={14} className={loading ? "telemetry-spin" : undefined} /> Refresh
          </button>
          <button type="button" className="tessaly-button" onClick={() => setShown((s) => !s)}>
            {shown ? "Hide" : "Show"}
          </button>
        </header>
        {shown && (
          <div className="telemetry-tree">
            {loading && rows.length === 0 && <p className="telemetry-empty">Loading export tree...</p>}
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
          <h3>Export status</h3>
          {progress && (
            <div className="telemetry-box telemetry-progress">
              <strong>{progress.message}</strong>
              <span>phase: {progress.phase}</span>
              <span>
                nodes: {progress.visited_node_count}
                {progress.max_nodes > 0 ? ` / ${progress.max_nodes}` : ""}
              </span>
              <span>queued: {progress.queued_node_count}</span>
              <span>endpoints: {progress.endpoint_count}</span>
              <span>written: {progress.stored_endpoint_count}</span>
              {progress.truncated && <span className="telemetry-warning">truncated</span>}
              <code>{progress.current_path}</code>
            </div>
          )}
          {lastPreview && !lastExport && (
            <div className="telemetry-box telemetry-preview">
              <strong>Last export preview</strong>
              <span>{lastPreview.node_name}</span>
              <span>
                {lastPreview.endpoint_count} endpoints across {lastPreview.total_node_count} node{lastPreview.total_node_count === 1 ? "" : "s"}.
              </span>
              <span>Estimated time: {durationText(lastPreview.estimated_duration_secs)}</span>
            </div>
          )}
          {lastExport && (
            <div className="telemetry-box telemetry-last-export">
              <strong>Last export file</strong>
              <span>{lastExport.file_name}</span>
              <button type="button" className="tessaly-button" onClick={openFolder}>
                Open Folder
              </button>
              <span>size: {lastExport.file_size_bytes.toLocaleString()} bytes</span>
              <span>read: {lastExport.endpoint_success_count}</span>
              <span>invalid: {lastExport.invalid_endpoint_count}</span>
              {lastExport.skipped_unsafe_endpoint_count > 0 && (
                <span className="telemetry-warning">skipped (unsafe): {lastExport.skipped_unsafe_endpoint_count}</span>
              )}
              {lastExport.truncated && <span>truncated</span>}
            </div>
          )}
          {exportError && <p className="telemetry-error">export error: {exportError}</p>}
        </section>
      )}
    </div>
  );
}
