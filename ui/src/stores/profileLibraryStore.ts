// The controller profile library, the active profile and hardware layout, the control resolution.
import { create } from "zustand";
import {
  createProfile,
  deleteProfile,
  duplicateProfile,
  getActiveHardwareLayoutId,
  getActiveProfileId,
  listProfiles,
  previewControlResolution,
  setActiveHardwareLayout,
  updateProfile,
} from "../api/commands";
import type { ControlResolution, ControlResolutionTarget, Profile, ProfileEntry } from "../../generated/records";
import { absentOr, bool, entriesOf, listOf, nullOr, recordOf, recordOrNull, text } from "./recordForm";

export type { ProfileEntry };

const isProfileEntry = recordOf({
  id: text,
  name: text,
  group: nullOr(text),
  description: nullOr(text),
  author: nullOr(text),
  version: text,
  source: text,
  file_path: text,
  created_at: text,
  modified_at: text,
  based_on: nullOr(text),
  tags: listOf(text),
});

/** The library's entries of an answer; an entry of another form is left out. */
export const profileEntriesOf = (v: unknown): ProfileEntry[] => entriesOf(v, isProfileEntry);
/** The entry of an answer or a library event. */
export const profileEntryOf = (v: unknown): ProfileEntry | null => recordOrNull(v, isProfileEntry);

const RESOLVED_CONTROL = recordOf({ control_id: text, display_name: text, available: bool, endpoints: listOf(text), fallback_used: bool, notes: listOf(text) });
// The preview answers the controls too; the resolution event only what they were resolved for.
const isControlResolution = recordOf({ layout_id: text, adapter_id: nullOr(text), object_class: text, controls: absentOr(listOf(RESOLVED_CONTROL)) });
/** The control resolution of a preview answer or a resolution event, else null. */
export const controlResolutionOf = (v: unknown): ControlResolution | ControlResolutionTarget | null => recordOrNull(v, isControlResolution);

export interface ProfileLibraryState {
  library: ProfileEntry[];
  libraryHydrated: boolean;
  activeId: string | null;
  activeHardwareLayoutId: string | null;
  controlResolution: ControlResolution | ControlResolutionTarget | null;
  activeProfile: Profile | null;

  setLibrary(library: ProfileEntry[]): void;
  setActive(id: string | null): void;
  setActiveHardwareLayoutId(id: string | null): void;
  setActiveProfile(profile: Profile | null): void;
  /** Takes an answer or an event as it arrived: one of another form holds no resolution. */
  setControlResolution(resolution: unknown): void;
  upsertEntry(entry: ProfileEntry): void;
  removeEntry(id: string): void;
  setActiveHardwareLayout(id: string): Promise<void>;
  refreshControlResolution(objectClass: string | null): Promise<void>;
  createProfile(name: string, base?: string | null): Promise<ProfileEntry | null>;
  duplicateProfile(source: string, name: string): Promise<ProfileEntry | null>;
  saveProfile(id: string, profile: Profile): Promise<void>;
  deleteProfile(id: string): Promise<void>;
  reloadLibrary(): Promise<void>;
}

const inLibrary = (library: ProfileEntry[], id: string | null) => id !== null && library.some((e) => e.id === id);
const idOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

export const profileLibraryStore = create<ProfileLibraryState>()((set, get) => {
  const acceptId = (s: ProfileLibraryState, id: string | null) => (id === null || !s.libraryHydrated || inLibrary(s.library, id) ? id : null);
  const withoutEntry = (s: ProfileLibraryState, id: string): Partial<ProfileLibraryState> => {
    const activeCleared = s.activeId === id;
    return {
      library: s.library.filter((e) => e.id !== id),
      activeId: activeCleared ? null : s.activeId,
      activeProfile: activeCleared ? null : s.activeProfile,
      activeHardwareLayoutId: s.activeHardwareLayoutId === id ? null : s.activeHardwareLayoutId,
    };
  };
  // An answer without an entry adds nothing; the library event brings the entry all the same.
  const appendFresh = (answer: unknown): ProfileEntry | null => {
    const entry = profileEntryOf(answer);
    if (entry) set((s) => ({ library: [...s.library.filter((e) => e.id !== entry.id), entry] }));
    return entry;
  };

  return {
    library: [],
    libraryHydrated: false,
    activeId: null,
    activeHardwareLayoutId: null,
    controlResolution: null,
    activeProfile: null,

    setLibrary(library) {
      set((s) => {
        const activeId = inLibrary(library, s.activeId) ? s.activeId : null;
        return {
          library,
          libraryHydrated: true,
          activeId,
          activeHardwareLayoutId: inLibrary(library, s.activeHardwareLayoutId) ? s.activeHardwareLayoutId : null,
          activeProfile: activeId === null ? null : s.activeProfile,
        };
      });
    },
    setActive(id) {
      set((s) => {
        const activeId = acceptId(s, id);
        return activeId === s.activeId ? s : { activeId };
      });
    },
    setActiveHardwareLayoutId(id) {
      set((s) => {
        const activeHardwareLayoutId = acceptId(s, id);
        return activeHardwareLayoutId === s.activeHardwareLayoutId ? s : { activeHardwareLayoutId };
      });
    },
    setActiveProfile(activeProfile) {
      set((s) => (s.activeProfile === activeProfile ? s : { activeProfile }));
    },
    setControlResolution(resolution) {
      const controlResolution = controlResolutionOf(resolution);
      set((s) => (s.controlResolution === controlResolution ? s : { controlResolution }));
    },
    upsertEntry(entry) {
      set((s) => {
        const i = s.library.findIndex((e) => e.id === entry.id);
        if (i < 0) return { library: [...s.library, entry] };
        const library = s.library.slice();
        library[i] = entry;
        return { library };
      });
    },
    removeEntry(id) {
      set((s) => (s.library.some((e) => e.id === id) || s.activeId === id || s.activeHardwareLayoutId === id ? withoutEntry(s, id) : s));
    },
    async setActiveHardwareLayout(id) {
      const objectClass = get().controlResolution?.object_class ?? null;
      await setActiveHardwareLayout(id);
      get().setActiveHardwareLayoutId(id);
      await get().refreshControlResolution(objectClass);
    },
    async refreshControlResolution(objectClass) {
      const layoutId = get().activeHardwareLayoutId;
      if (!layoutId) return;
      try {
        const resolution = await previewControlResolution(layoutId, objectClass);
        get().setControlResolution(resolution);
      } catch {
        // The resolution held before stays.
      }
    },
    async createProfile(name, base) {
      return appendFresh(await createProfile(name, base ?? null));
    },
    async duplicateProfile(source, name) {
      return appendFresh(await duplicateProfile(source, name));
    },
    async saveProfile(id, profile) {
      await updateProfile(id, profile);
    },
    async deleteProfile(id) {
      await deleteProfile(id);
      set((s) => withoutEntry(s, id));
    },
    async reloadLibrary() {
      const [library, activeId, layoutId] = await Promise.all([
        listProfiles(),
        getActiveProfileId().catch(() => null),
        getActiveHardwareLayoutId().catch(() => null),
      ]);
      const list = profileEntriesOf(library);
      const active = inLibrary(list, idOrNull(activeId)) ? idOrNull(activeId) : null;
      set((s) => ({
        library: list,
        libraryHydrated: true,
        activeId: active,
        activeHardwareLayoutId: inLibrary(list, idOrNull(layoutId)) ? idOrNull(layoutId) : null,
        activeProfile: active !== null && active === s.activeId ? s.activeProfile : null,
      }));
    },
  };
});
