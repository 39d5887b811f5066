// Whole settings for tests that care about a few members.
import type { AudioConfig, Settings } from "../../generated/records";
import { completed, type Sparse } from "../stores/arrival";
import { DEFAULT_SETTINGS } from "../stores/settings";

/** The default settings with the members given. */
export const settingsWith = (given: Sparse<Settings> = {}): Settings => completed(DEFAULT_SETTINGS, given);

/** The default audio section with the members given; rules and custom sounds are taken as given, as where settings arrive. */
export const audioWith = (given: Record<string, unknown> = {}): AudioConfig => completed(DEFAULT_SETTINGS.audio, given);
