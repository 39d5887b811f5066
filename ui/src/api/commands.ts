// One function per engine command, written at build time from the command table's argument
// records (ui/generated/commands.ts).
import { resetVirtualAccumulator as resetAccumulator } from "../../generated/commands";

export * from "../../generated/commands";

// The page has no use for the reset's answer: it resolves with nothing.
export const resetVirtualAccumulator = async (bindingId: number): Promise<void> => {
  await resetAccumulator(bindingId);
};
