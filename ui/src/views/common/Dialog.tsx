// Modal dialogs of the views. They cover the main zone only, drawn at screen scale whatever page
// opened them, so strips and softkeys stay usable.
import { X } from "lucide-react";
import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useI18n } from "../../i18n/LanguageProvider";

// Open dialogs, newest last: Escape closes only the one on top.
const openDialogs: object[] = [];

function layerHost(): Element {
  return document.querySelector(".etcs-shell-main") ?? document.body;
}

export interface DialogProps {
  title: string;
  onClose(): void;
  children: ReactNode;
  footer?: ReactNode;
  /** Extra heading content beside the title, such as a step counter. */
  aside?: ReactNode;
  wide?: boolean;
  /** While true, Escape and a click outside do nothing. */
  busy?: boolean;
  name?: string;
}

export function Dialog({ title, onClose, children, footer, aside, wide, busy, name }: DialogProps) {
  const { t } = useI18n();
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const blocked = useRef(busy);
  blocked.current = busy;

  useEffect(() => {
    const token = {};
    openDialogs.push(token);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || blocked.current || openDialogs[openDialogs.length - 1] !== token) return;
      e.preventDefault();
      close.current();
    };
    window.addEventListener("keydown", onKey);
    const first = box.current?.querySelector<HTMLElement>("input, select, textarea, button:not([data-dialog-close])");
    first?.focus();
    return () => {
      window.removeEventListener("keydown", onKey);
      openDialogs.splice(openDialogs.indexOf(token), 1);
    };
  }, []);

  return createPortal(
    <div
      className="tessaly-dialog-layer"
      data-dialog={name}
      onPointerDown={(e) => {
        if (e.target === e.currentTarget && !blocked.current) close.current();
      }}
    >
      <div ref={box} className={wide ? "tessaly-dialog tessaly-dialog-wide" : "tessaly-dialog"} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="tessaly-dialog-header">
          <h2 id={titleId}>{title}</h2>
          {aside}
          <button type="button" className="tessaly-dialog-close" data-dialog-close="true" aria-label={t("window.close")} disabled={busy} onClick={onClose}>
            <X size={14} aria-hidden="true" />
          </button>
        </header>
        <div className="tessaly-dialog-body">{children}</div>
        {footer && <footer className="tessaly-dialog-footer">{footer}</footer>}
      </div>
    </div>,
    layerHost(),
  );
}

export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmLabel: string;
  danger?: boolean;
  busy?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

/** The usual footer of a dialog: Cancel, then the button that does the dialog's work. */
export function DialogActions({
  label,
  onConfirm,
  onCancel,
  busy,
  disabled,
  danger,
}: {
  label: string;
  onConfirm(): void;
  onCancel(): void;
  busy?: boolean;
  disabled?: boolean;
  danger?: boolean;
}) {
  const { t } = useI18n();
  return (
    <>
      <button type="button" className="tessaly-button" disabled={busy} onClick={onCancel}>
        {t("common.cancel")}
      </button>
      <button type="button" className={danger ? "tessaly-button tessaly-button-danger" : "tessaly-button tessaly-button-primary"} disabled={busy || disabled} onClick={onConfirm}>
        {label}
      </button>
    </>
  );
}

export function ConfirmDialog({ title, message, confirmLabel, danger, busy, onConfirm, onCancel }: ConfirmDialogProps) {
  return (
    <Dialog
      title={title}
      onClose={onCancel}
      busy={busy}
      name="confirm"
      footer={<DialogActions label={confirmLabel} danger={danger} busy={busy} onConfirm={onConfirm} onCancel={onCancel} />}
    >
      <p className="tessaly-dialog-message">{message}</p>
    </Dialog>
  );
}
