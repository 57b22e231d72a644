// The app event bus: one event name on which any page announces a change and every page hears it,
// the sender's own page included.
import { getPlatform, type Unlisten } from "./platform";

export const appEventName = "tavo://app-event";

export type AppEvent =
  | { type: "todo_created"; todoId: number }
  | { type: "todo_updated"; todoId: number }
  | { type: "todo_completed"; todoId: number }
  | { type: "todos_changed" }
  | { type: "todo_overdue"; todoId: number }
  | { type: "daily_review_ready" }
  | { type: "all_done" }
  | { type: "chat_assistant_reply"; message: string }
  | { type: "fox_settings_changed"; enabled?: boolean; appearance?: string; size?: string; gravityMode?: string }
  | { type: "check_update" }
  | { type: "open_settings" }
  | { type: "fox_wake" }
  | { type: "fox_sleep" };

export type AppEventType = AppEvent["type"];

/** Sends an app event to every page; completes when the shell has accepted it, fails when it refuses. */
export function emitAppEvent(event: AppEvent): Promise<void> {
  return getPlatform().emit(appEventName, event);
}

/** Listens to every app event; completes with the (asynchronous) unsubscribe function. */
export function subscribeAppEvents(callback: (event: AppEvent) => void): Promise<Unlisten> {
  return getPlatform().listen<AppEvent>(appEventName, (payload) => {
    if (payload && typeof payload === "object" && typeof (payload as { type?: unknown }).type === "string") {
      callback(payload);
    }
  });
}

/** The host's own events, heard with `listenHostEvent` under their names. */
export const hostEvents = {
  checkNow: "tray://check_now",
  pauseNudges: "tray://pause_nudges",
  foxSize: "fox://size",
  foxWake: "fox://wake",
} as const;

/** Listens to one event of the host or of any page; the callback gets the payload alone. */
export function listenHostEvent<T = unknown>(event: string, callback: (payload: T) => void): Promise<Unlisten> {
  return getPlatform().listen<T>(event, callback);
}
