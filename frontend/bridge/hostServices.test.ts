import { describe, expect, it, vi } from "vitest";
import { createHostServices, type HostCall } from "./hostServices";

interface Recorded {
  name: string;
  args: Record<string, unknown>;
}

/** A fake host: records every call and answers from a script (a value, or a function of the args). */
function fakeHost(script: Record<string, unknown | ((args: Record<string, unknown>) => Promise<unknown>)>) {
  const calls: Recorded[] = [];
  const call: HostCall = async (name, args) => {
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const answer = script[name];
    if (typeof answer === "function") return (answer as (a: Record<string, unknown>) => Promise<unknown>)(args);
    if (answer === undefined) throw `Command ${name} not found`;
    return answer;
  };
  return { calls, call };
}

describe("host services: SQL", () => {
  it("sends the database, statement and values, and passes results through", async () => {
    const host = fakeHost({
      "sql.load": "sqlite:tavo.db",
      "sql.execute": { rowsAffected: 1, lastInsertId: 42 },
      "sql.select": [{ id: 42, title: "a" }],
      "sql.close": true,
    });
    const { sql } = createHostServices(host.call);
    expect(await sql.load("sqlite:tavo.db")).toBe("sqlite:tavo.db");
    expect(await sql.execute("sqlite:tavo.db", "UPDATE todos SET status = $2 WHERE id = $1", [42, "done"])).toEqual({
      rowsAffected: 1,
      lastInsertId: 42,
    });
    expect(await sql.select("sqlite:tavo.db", "SELECT * FROM todos")).toEqual([{ id: 42, title: "a" }]);
    expect(await sql.close()).toBe(true);
    expect(host.calls).toEqual([
      { name: "sql.load", args: { db: "sqlite:tavo.db" } },
      {
        name: "sql.execute",
        args: { db: "sqlite:tavo.db", query: "UPDATE todos SET status = $2 WHERE id = $1", values: [42, "done"] },
      },
      // An absent value list is an empty list.
      { name: "sql.select", args: { db: "sqlite:tavo.db", query: "SELECT * FROM todos", values: [] } },
      { name: "sql.close", args: {} },
    ]);
  });

  it("throws the host's error text as an Error", async () => {
    const host = fakeHost({ "sql.execute": async () => Promise.reject("no such table: nope") });
    const { sql } = createHostServices(host.call);
    await expect(sql.execute("sqlite:tavo.db", "INSERT INTO nope VALUES (1)")).rejects.toThrow("no such table: nope");
  });
});

describe("host services: fetch", () => {
  it("sends method, headers and body; gives status, ok, headers and the body text", async () => {
    const host = fakeHost({
      "http.fetch": { status: 201, url: "http://localhost:1/x", headers: { "content-type": "application/json" }, body: '{"a":1}' },
    });
    const { fetch } = createHostServices(host.call);
    const r = await fetch("http://localhost:1/x", {
      method: "POST",
      headers: { Authorization: "Bearer k", "Content-Type": "application/json" },
      body: "{}",
    });
    expect(r.status).toBe(201);
    expect(r.ok).toBe(true);
    expect(r.headers["content-type"]).toBe("application/json");
    expect(await r.text()).toBe('{"a":1}');
    expect(host.calls[0].name).toBe("http.fetch");
    expect(host.calls[0].args).toMatchObject({
      url: "http://localhost:1/x",
      method: "POST",
      headers: { Authorization: "Bearer k", "Content-Type": "application/json" },
      body: "{}",
    });
    expect(typeof host.calls[0].args.rid).toBe("number");
  });

  it.each([
    [199, false],
    [200, true],
    [299, true],
    [300, false],
    [404, false],
  ])("status %i gives ok %s", async (status, ok) => {
    const { fetch } = createHostServices(fakeHost({ "http.fetch": { status, body: "" } }).call);
    expect((await fetch("https://example.com/")).ok).toBe(ok);
  });

  it("an abort cancels the host request with the same id and rejects at once", async () => {
    let release: (v: unknown) => void = () => undefined;
    const host = fakeHost({
      "http.fetch": () => new Promise((resolve) => (release = resolve)),
      "http.fetch_cancel": null,
    });
    const { fetch } = createHostServices(host.call);
    const ctl = new AbortController();
    const pending = fetch("http://127.0.0.1:9/slow", { signal: ctl.signal });
    await Promise.resolve();
    ctl.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    const rid = host.calls[0].args.rid;
    expect(host.calls[1]).toEqual({ name: "http.fetch_cancel", args: { rid } });
    release({ status: 200, body: "late" }); // a late answer changes nothing
  });

  it("a reloaded page numbers its requests apart from the page before it", async () => {
    const firstId = async () => {
      vi.resetModules();
      const { createHostServices: create } = await import("./hostServices");
      const host = fakeHost({ "http.fetch": { status: 200, body: "" } });
      await create(host.call).fetch("http://localhost:1/");
      return host.calls[0].args.rid as number;
    };
    const before = await firstId();
    const after = await firstId();
    expect(Number.isSafeInteger(before) && Number.isSafeInteger(after)).toBe(true);
    expect(after).not.toBe(before);
  });

  it("an already aborted signal sends nothing", async () => {
    const host = fakeHost({ "http.fetch": { status: 200, body: "" } });
    const { fetch } = createHostServices(host.call);
    const ctl = new AbortController();
    ctl.abort(new Error("timeout"));
    await expect(fetch("http://localhost:1/", { signal: ctl.signal })).rejects.toThrow("timeout");
    expect(host.calls).toEqual([]);
  });

  it("an abort after the answer fails the body read", async () => {
    const host = fakeHost({ "http.fetch": { status: 200, body: "x" } });
    const { fetch } = createHostServices(host.call);
    const ctl = new AbortController();
    const r = await fetch("http://localhost:1/", { signal: ctl.signal });
    ctl.abort();
    await expect(r.text()).rejects.toMatchObject({ name: "AbortError" });
  });

  it("a refusal of the host rejects with its text", async () => {
    const host = fakeHost({
      "http.fetch": async () => Promise.reject("url not allowed on the configured scope: http://10.0.0.1/"),
    });
    const { fetch } = createHostServices(host.call);
    await expect(fetch("http://10.0.0.1/")).rejects.toThrow("url not allowed on the configured scope: http://10.0.0.1/");
  });
});

describe("host services: notifications, secrets, version, restart", () => {
  it("maps each to its host command", async () => {
    const host = fakeHost({
      "notification.is_permission_granted": true,
      "notification.request_permission": "granted",
      "notification.show": null,
      "secrets.protect": "keyring:v1:llm.apiKey",
      "secrets.unprotect": "sk-1",
      "app.version": "0.1.2",
      "process.restart": null,
    });
    const p = createHostServices(host.call);
    expect(await p.notifications.isPermissionGranted()).toBe(true);
    expect(await p.notifications.requestPermission()).toBe("granted");
    await p.notifications.show("Tavo Doroz", "halo");
    expect(await p.secrets.protect("llm.apiKey", "sk-1")).toBe("keyring:v1:llm.apiKey");
    expect(await p.secrets.unprotect("llm.apiKey", "keyring:v1:llm.apiKey")).toBe("sk-1");
    expect(await p.appVersion()).toBe("0.1.2");
    await p.restart();
    expect(host.calls.map((c) => c.name)).toEqual([
      "notification.is_permission_granted",
      "notification.request_permission",
      "notification.show",
      "secrets.protect",
      "secrets.unprotect",
      "app.version",
      "process.restart",
    ]);
    expect(host.calls[2].args).toEqual({ title: "Tavo Doroz", body: "halo" });
    expect(host.calls[3].args).toEqual({ key: "llm.apiKey", value: "sk-1" });
  });

  it("a stored text that is not a reference reads as it stands without the host", async () => {
    const host = fakeHost({});
    const { secrets } = createHostServices(host.call);
    expect(await secrets.unprotect("telegram.botToken", "")).toBe("");
    expect(await secrets.unprotect("telegram.botToken", "123:plain")).toBe("123:plain");
    expect(secrets.isProtected("keyring:v1:telegram.botToken")).toBe(true);
    expect(secrets.isProtected("123:plain")).toBe(false);
    expect(host.calls).toEqual([]);
  });
});

describe("host services: updater", () => {
  it("check maps the host's record, or null", async () => {
    const record = { version: "0.2.0", currentVersion: "0.1.2", date: "2026-07-01T10:00:00Z", body: "notes" };
    let answer: unknown = record;
    const { updater } = createHostServices(fakeHost({ "updater.check": async () => answer }).call);
    expect(await updater.check()).toEqual(record);
    answer = null;
    expect(await updater.check()).toBeNull();
  });

  it("a refusal of the host rejects check and install with an Error of its text", async () => {
    const refuse = async () => {
      throw "update feed unreachable";
    };
    const { updater } = createHostServices(
      fakeHost({ "updater.check": refuse, "updater.download_and_install": refuse }).call,
    );
    await expect(updater.check()).rejects.toThrow(new Error("update feed unreachable"));
    await expect(updater.downloadAndInstall()).rejects.toThrow(new Error("update feed unreachable"));
  });

  it("download reports the progress of its own download only, and stops listening after", async () => {
    const listeners = new Set<(p: unknown) => void>();
    const listen = async (event: string, cb: (p: unknown) => void) => {
      expect(event).toBe("updater://progress");
      listeners.add(cb);
      return async () => {
        listeners.delete(cb);
      };
    };
    const send = (p: unknown) => [...listeners].forEach((cb) => cb(p));
    const host = fakeHost({
      "updater.download_and_install": async (args: Record<string, unknown>) => {
        send({ id: args.id, event: "Started", data: { contentLength: 10 } });
        send({ id: "someone-else", event: "Progress", data: { chunkLength: 99 } });
        send({ id: args.id, event: "Progress", data: { chunkLength: 4 } });
        send({ id: args.id, event: "Finished", data: null });
        return null;
      },
    });
    const { updater } = createHostServices(host.call, listen);
    const events: unknown[] = [];
    await updater.downloadAndInstall((e) => events.push(e));
    expect(events).toEqual([
      { event: "Started", data: { contentLength: 10 } },
      { event: "Progress", data: { chunkLength: 4 } },
      { event: "Finished" },
    ]);
    expect(listeners.size).toBe(0);
  });

  it("an install that went through is not reported failed when its progress listener cannot be removed", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const listen = async () => async () => {
      throw new Error("channel closed");
    };
    let installs = 0;
    const host = fakeHost({
      "updater.download_and_install": async () => {
        installs += 1;
        return null;
      },
    });
    const { updater } = createHostServices(host.call, listen);
    await expect(updater.downloadAndInstall(() => undefined)).resolves.toBeUndefined();
    expect(installs).toBe(1);
    expect(logged).toHaveBeenCalled();
    logged.mockRestore();
  });
});
