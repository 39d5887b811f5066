import { X } from "lucide-react";
import { useEffect, useState, type FocusEvent } from "react";
import { useI18n } from "../i18n/LanguageProvider";
import { toastStore, type Toast } from "../stores/toastStore";

function ToastItem({ toast }: { toast: Toast }) {
  const { t } = useI18n();
  // A toast being read or about to be used stays: its time starts again once the pointer and
  // the focus have left it.
  const [pointed, setPointed] = useState(false);
  const [focused, setFocused] = useState(false);
  const held = pointed || focused;
  useEffect(() => {
    // A toast without an end stays until the user closes it.
    if (held || !Number.isFinite(toast.durationMs)) return undefined;
    const timer = setTimeout(() => toastStore.getState().dismiss(toast.id), toast.durationMs);
    return () => clearTimeout(timer);
  }, [toast.id, toast.durationMs, held]);
  const dismiss = () => toastStore.getState().dismiss(toast.id);
  const onBlur = (e: FocusEvent<HTMLLIElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget)) setFocused(false);
  };
  return (
    <li
      className="kestrelink-toast"
      data-type={toast.kind}
      role={toast.kind === "error" ? "alert" : "status"}
      onPointerEnter={() => setPointed(true)}
      onPointerLeave={() => setPointed(false)}
      onFocus={() => setFocused(true)}
      onBlur={onBlur}
    >
      <div className="kestrelink-toast-copy">
        <div className="kestrelink-toast-title">{toast.title}</div>
        {toast.description && <div className="kestrelink-toast-description">{toast.description}</div>}
      </div>
      {toast.action && (
        <button
          type="button"
          className="kestrelink-toast-action"
          onClick={() => {
            toast.action?.run();
            dismiss();
          }}
        >
          {toast.action.label}
        </button>
      )}
      <button type="button" className="kestrelink-toast-close" aria-label={t("window.close")} onClick={dismiss}>
        <X size={10} aria-hidden="true" />
      </button>
    </li>
  );
}

export function Toaster() {
  const { t } = useI18n();
  const toasts = toastStore((s) => s.toasts);
  return (
    <section className="kestrelink-toaster" data-theme="dark" aria-label={t("shell.notifications")}>
      <ol>
        {toasts.map((toast) => (
          <ToastItem key={toast.id} toast={toast} />
        ))}
      </ol>
    </section>
  );
}
