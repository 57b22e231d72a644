// Hearing the app event bus for as long as a component is mounted.
import { useEffect } from "react";
import { subscribeAppEvents, type AppEvent } from "../bridge/events";

/**
 * Calls `onEvent` with every app event while the calling component is mounted. A new `onEvent`
 * listens anew (keep it stable with useCallback). Nothing is heard after unmount, and a listener
 * that could not be set up or removed is let go quietly.
 */
export function useAppEvents(onEvent: (event: AppEvent) => void): void {
  useEffect(() => {
    let active = true;
    let unlisten: (() => Promise<void>) | null = null;
    subscribeAppEvents((event) => {
      if (active) onEvent(event);
    }).then(
      (remove) => {
        if (active) unlisten = remove;
        else void remove().catch(() => {});
      },
      () => {},
    );
    return () => {
      active = false;
      if (unlisten) void unlisten().catch(() => {});
    };
  }, [onEvent]);
}
