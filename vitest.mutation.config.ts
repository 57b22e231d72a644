import { defineConfig, mergeConfig } from "vitest/config";
import base from "./vitest.config";

// The page tests as the mutation run uses them: instrumented code runs slower, so a test gets more time.
export default mergeConfig(base, defineConfig({ test: { testTimeout: 90000 } }));
