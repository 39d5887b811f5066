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
import type { ProfileEntry } from "../../generated/records";
import { field, type JsonRecord } from "./json";
import { entriesOf, listOf, nullOr, recordOf, recordOrNull, text } from "./recordForm";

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

export interface ProfileLibraryState {
  library: ProfileEntry[];
  libraryHydrated: boolean;
  activeId: string | null;
  activeHardwareLayoutId: string | null;
  controlResolution: JsonRecord | null;
  activeProfile: JsonRecord | null;

  setLibrary(library: ProfileEntry[]): void;
  setActive(id: string | null): void;
  setActiveHardwareLayoutId(id: string | null): void;
  setActiveProfile(profile: JsonRecord | null): void;
  setControlResolution(resolution: JsonRecord | null): void;
  upsertEntry(entry: ProfileEntry): void;
  removeEntry(id: string): void;
  setActiveHardwareLayout(id: string): Promise<void>;
  refreshControlResolution(objectClass: string | null): Promise<void>;
  createProfile(name: string, base?: string | null): Promise<ProfileEntry | null>;
  duplicateProfile(source: string, name: string): Promise<ProfileEntry | null>;
  saveProfile(id: string, profile: JsonRecord): Promise<void>;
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
    setControlResolution(controlResolution) {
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
      const objectClass = idOrNull(field(get().controlResolution, "object_class"));
      await setActiveHardwareLayout(id);
      get().setActiveHardwareLayoutId(id);
      await get().refreshControlResolution(objectClass);
    },
    async refreshControlResolution(objectClass) {
      const layoutId = get().activeHardwareLayoutId;
      if (!layoutId) return;
      try {
        const resolution = await previewControlResolution(layoutId, objectClass);
        get().setControlResolution(resolution && typeof resolution === "object" ? (resolution as JsonRecord) : null);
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
