// A credential store of the test's own for one program: a private D-Bus session with a
// gnome-keyring whose login keyring is unlocked at start (with `keyringPassword`), so a test can lock
// it, as a desktop does, without touching the keyring the other test files share. The program
// started with `env` keeps its secrets there; a write to the locked keyring brings up the desktop's
// unlock prompt (gcr-prompter) on the test display, which the test answers with real key presses.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "./harness";

const loginCollection = "/org/freedesktop/secrets/collection/login";
/** The password of the test keyring, typed into the unlock prompt to open it again. */
export const keyringPassword = "kunci-uji";

export interface PrivateKeyring {
  /** The environment that points a program at this session bus. */
  env: Record<string, string>;
  /** Locks the login keyring, as the desktop does when it locks the session. */
  lock(): void;
  isLocked(): boolean;
  /** The window id of the visible unlock prompt, or null while there is none. */
  promptWindow(): string | null;
  /** Ends the keyring, its bus and every process the bus started (the prompter among them). */
  stop(): Promise<void>;
}

function dbusSend(address: string, args: string[]): string {
  return execFileSync("dbus-send", [`--bus=${address}`, "--print-reply", ...args], { encoding: "utf8" });
}

function firstLine(proc: ChildProcess): Promise<string> {
  return new Promise((resolve, reject) => {
    let out = "";
    const onData = (d: Buffer) => {
      out += String(d);
      const nl = out.indexOf("\n");
      if (nl >= 0) {
        proc.stdout?.off("data", onData);
        resolve(out.slice(0, nl).trim());
      }
    };
    proc.stdout?.on("data", onData);
    proc.on("exit", (code) => reject(new Error(`ended before it printed its address (exit ${code})`)));
  });
}

export async function startPrivateKeyring(): Promise<PrivateKeyring> {
  if (!process.env.DISPLAY) throw new Error("no X display: run under scripts/with-display.sh");
  const dir = mkdtempSync(join(tmpdir(), "tavo-keyring-"));
  const run = join(dir, "run");
  mkdirSync(run, { mode: 0o700 });
  // Every process of this keyring carries the marker, the ones the bus starts on demand too.
  const marker = `TAVO_TEST_KEYRING=${dir}`;
  const base: Record<string, string> = {
    ...(process.env as Record<string, string>),
    TAVO_TEST_KEYRING: dir,
    HOME: dir,
    XDG_DATA_HOME: join(dir, "data"),
    XDG_RUNTIME_DIR: run,
    XDG_CACHE_HOME: join(dir, "cache"),
  };
  delete base.GNOME_KEYRING_CONTROL;

  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    env: base,
    stdio: ["ignore", "pipe", "ignore"],
  });
  const address = await firstLine(bus);
  const env = { ...base, DBUS_SESSION_BUS_ADDRESS: address };

  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  daemon.stdin?.end(keyringPassword);

  const owned = () => dbusSend(address, ["--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"]);
  const lockedText = () =>
    dbusSend(address, [
      "--dest=org.freedesktop.secrets",
      loginCollection,
      "org.freedesktop.DBus.Properties.Get",
      "string:org.freedesktop.Secret.Collection",
      "string:Locked",
    ]);

  const keyring: PrivateKeyring = {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    lock() {
      dbusSend(address, ["--dest=org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock", `array:objpath:${loginCollection}`]);
    },
    isLocked() {
      return /boolean true/.test(lockedText());
    },
    promptWindow() {
      try {
        const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--class", "gcr-prompter"], { encoding: "utf8" })
          .split(/\s+/)
          .filter(Boolean);
        return ids[0] ?? null;
      } catch {
        return null; // xdotool exits 1 when nothing matches
      }
    },
    async stop() {
      for (const proc of [daemon, bus]) {
        if (proc.exitCode !== null || proc.signalCode !== null) continue;
        proc.kill("SIGTERM");
        // ended, or killed below with what it left
        await waitFor(() => proc.exitCode !== null || proc.signalCode !== null, "the keyring's process ended", 5000).catch(() => undefined);
      }
      for (const pid of processesWithMarker(marker)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          /* already gone */
        }
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };

  try {
    await waitFor(() => /boolean true/.test(owned()), "the private keyring on its bus", 15000);
    // The login keyring exists and is open once the daemon has taken the empty password.
    await waitFor(() => /boolean false/.test(lockedText()), "the login keyring unlocked", 15000);
  } catch (e) {
    await keyring.stop();
    throw e;
  }
  return keyring;
}

function processesWithMarker(marker: string): number[] {
  const out: number[] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, "latin1").split("\0").includes(marker)) out.push(Number(name));
    } catch {
      /* gone or not ours to read */
    }
  }
  return out;
}
