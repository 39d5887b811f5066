// The text a view's place shows while its module or its data loads.
import { useI18n } from "../../i18n/LanguageProvider";

export function LoadingText() {
  const { t } = useI18n();
  return (
    <div className="view-loading" style={{ display: "grid", placeItems: "center", height: "100%", fontSize: 12, color: "var(--color-text-muted)" }}>
      {t("app.loading")}
    </div>
  );
}

/** A page's note while its data loads, or the failure's text once the load has failed. */
export function LoadingNote({ text, error }: { text: string; error?: string | null }) {
  if (error)
    return (
      <p className="tessaly-error-line" role="alert">
        {error}
      </p>
    );
  return <p className="tessaly-empty-note">{text}</p>;
}
