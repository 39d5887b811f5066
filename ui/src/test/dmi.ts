// Whole DMI snapshots for tests that care about a few members.
import type { DmiSnapshot } from "../../generated/records";
import type { ScreenModelInputs } from "../dmi/screenModel";
import { EMPTY_DMI_SNAPSHOT } from "../dmi/snapshot";
import { completed, type Sparse } from "../stores/arrival";

/** The engine's empty snapshot with the members given; lists are taken as given. */
export const dmiWith = (given: Sparse<DmiSnapshot> = {}): DmiSnapshot => completed(EMPTY_DMI_SNAPSHOT, given);

/** The DMI screen's inputs with nothing known yet (no settings, no snapshots, nothing selected), with the members given. */
export const screenInputs = (over: Partial<ScreenModelInputs> = {}): ScreenModelInputs => ({
  state: {},
  readOnly: false,
  pathname: "/session/x/dashboard",
  settings: null,
  dashboardSnapshot: null,
  dmiSnapshot: null,
  selectedPlanningTargetId: null,
  selectedPlanningDistanceScaleM: null,
  selectedSpeedDialRangeKph: null,
  ...over,
});
