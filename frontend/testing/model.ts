import { afterAll, beforeAll, beforeEach } from "vitest";
import { setSetting } from "../store/settings";
import { startModelServer, type FakeModelServer } from "../../tests/fakes/model-server";

/**
 * One fake model server for the calling file, emptied before each test, and settings that point
 * the gateway at it (switched on, a loopback provider that needs no internet). Call it after
 * `useNodePlatform`, so that each test's database exists when the settings are written.
 */
export function useFakeModel(timeoutMs = 10_000): { readonly server: FakeModelServer } {
  let server: FakeModelServer | undefined;
  beforeAll(async () => {
    server = await startModelServer();
  });
  afterAll(async () => {
    await server?.close();
  });
  beforeEach(async () => {
    server!.reset();
    for (const [key, value] of Object.entries({
      "llm.enabled": "true",
      "llm.provider": "openai_compatible",
      "llm.baseUrl": server!.baseUrl,
      "llm.timeoutMs": String(timeoutMs),
    })) {
      await setSetting(key, value);
    }
  });
  return {
    get server() {
      if (!server) throw new Error("the fake model server is not running");
      return server;
    },
  };
}
