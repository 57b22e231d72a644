// The Platform of the program: every call and event travels over the window's page channel, the
// bridge object that the host publishes to this page (window.__tavoChannel, made by the host's
// init script before the page's own scripts run). The host knows which window calls; the page
// never says.
//
// Channel protocol: `call(id, name, argsJson)` runs a command; the answer arrives as the
// `answer(id, ok, json)` signal. `post(name, argsJson)` runs one whose answer nobody waits for: no
// answer comes back. Names without a dot are the program's own commands, names with a
// dot the shell's ("event.emit", "window.set_position", "sql.select", ...). Every event reaches
// every page as `hostEvent(name, payloadJson)`; this page keeps its listeners and filters by name.
import type { Platform, Unlisten } from "./platform";
import { createHostServices } from "./hostServices";

interface Signal<A extends unknown[]> {
  connect(cb: (...args: A) => void): void;
  disconnect?(cb: (...args: A) => void): void;
}

export interface ChannelBridge {
  label?: string;
  call(id: string, name: string, argsJson: string): void;
  post(name: string, argsJson: string): void;
  answer: Signal<[string, boolean, string]>;
  hostEvent: Signal<[string, string]>;
}

interface HostWindow {
  __TAVO_WINDOW_LABEL__?: unknown;
  __tavoChannel?: Promise<ChannelBridge>;
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** The page side of the channel: calls with answers by id, and event listeners by name. */
export class ChannelClient {
  private bridge: Promise<ChannelBridge>;
  private nextId = 1;
  private pending = new Map<string, Pending>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(bridge: Promise<ChannelBridge>) {
    this.bridge = bridge.then((b) => {
      b.answer.connect((id, ok, json) => this.onAnswer(id, ok, json));
      b.hostEvent.connect((name, payload) => this.onEvent(name, payload));
      return b;
    });
    // A page without a channel fails each call; the missing channel alone is no unhandled rejection.
    this.bridge.catch(() => undefined);
  }

  async call(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const b = await this.bridge;
    const id = String(this.nextId++);
    const argsJson = JSON.stringify(args ?? {});
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      b.call(id, name, argsJson);
    });
  }

  /** Runs a command and drops its answer; it goes out in order with the calls. */
  post(name: string, args: Record<string, unknown> = {}): void {
    const argsJson = JSON.stringify(args ?? {});
    this.bridge.then(
      (b) => b.post(name, argsJson),
      () => undefined,
    );
  }

  async listen(event: string, cb: (payload: unknown) => void): Promise<Unlisten> {
    await this.bridge;
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    // A callback listened twice counts twice, like two listeners.
    const wrapper = (payload: unknown) => cb(payload);
    set.add(wrapper);
    return async () => {
      this.listeners.get(event)?.delete(wrapper);
    };
  }

  private onAnswer(id: string, ok: boolean, json: string): void {
    const p = this.pending.get(id);
    if (!p) return;
    this.pending.delete(id);
    const value = parseJson(json);
    if (ok) p.resolve(value);
    else p.reject(value);
  }

  private onEvent(name: string, payloadJson: string): void {
    const set = this.listeners.get(name);
    if (!set || set.size === 0) return;
    const payload = parseJson(payloadJson);
    for (const cb of [...set]) {
      try {
        cb(payload);
      } catch (e) {
        console.error(`listener of ${name} failed`, e);
      }
    }
  }
}

/** The window label the host gave this page, or null when there is none. */
export function readWindowLabel(): string | null {
  try {
    const label = (globalThis as unknown as HostWindow).__TAVO_WINDOW_LABEL__;
    return typeof label === "string" && label.length > 0 ? label : null;
  } catch {
    return null;
  }
}

export function createHostPlatform(): Platform {
  const channel = (globalThis as unknown as HostWindow).__tavoChannel;
  const client = new ChannelClient(channel ?? Promise.reject(new Error("No host channel in this page")));
  const call = (name: string, args: Record<string, unknown>) => client.call(name, args);
  const services = createHostServices(call, (event, cb) => client.listen(event, cb));
  return {
    windowLabel: readWindowLabel,
    invoke: <T,>(command: string, args?: Record<string, unknown>) => client.call(command, args ?? {}) as Promise<T>,
    send: (command: string, args?: Record<string, unknown>) => client.post(command, args ?? {}),
    emit: async (event, payload) => {
      await client.call("event.emit", { event, payload: payload ?? null });
    },
    emitTo: async (label, event, payload) => {
      await client.call("event.emit_to", { target: label, event, payload: payload ?? null });
    },
    listen: <T,>(event: string, cb: (payload: T) => void) => client.listen(event, (p) => cb(p as T)),
    ...services,
  };
}
