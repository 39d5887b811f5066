import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// findBy and waitFor give up after this long; on a loaded machine a second is not enough.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => cleanup());
