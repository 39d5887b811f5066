// Whole DMI snapshots for tests that care about a few members.
import type { DmiSnapshot } from "../../generated/records";
import { EMPTY_DMI_SNAPSHOT } from "../dmi/snapshot";
import { completed, type Sparse } from "../stores/arrival";

/** The engine's empty snapshot with the members given; lists are taken as given. */
export const dmiWith = (given: Sparse<DmiSnapshot> = {}): DmiSnapshot => completed(EMPTY_DMI_SNAPSHOT, given);
