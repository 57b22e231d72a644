import { configDefaults, defineConfig, mergeConfig } from "vitest/config";
import base from "./vitest.config";

// The page tests as the mutation run uses them. Instrumented code runs slower, so a test gets more
// time. The mutation runner runs tests in worker threads, where a change of TZ is not seen: the two
// files that run local time in other zones are left out (the parser's zone cases skip themselves).
export default mergeConfig(
  base,
  defineConfig({
    test: {
      testTimeout: 90000,
      exclude: [...configDefaults.exclude, "frontend/store/localTime.zone.test.ts", "frontend/store/localTime.dst.test.ts"],
    },
  }),
);
