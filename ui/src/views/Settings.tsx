// A named, empty slot of the frame's main zone.
import type { SettingsViewProps } from "./viewProps";
export default function Settings({ scope, section }: SettingsViewProps) {
  return <div className="settings-overlay" data-view="Settings" data-scope={scope} data-section={section ?? ""} />;
}
