// The fox page hears the app event bus and the host's two fox events for its whole life, also while
// its window is hidden.
import { hostEvents, listenHostEvent, subscribeAppEvents } from "../bridge/events";
import type { FoxController } from "./foxController";

/** Connects the controller to its events; gives the function that disconnects it. */
export async function connectFoxEvents(fox: FoxController): Promise<() => Promise<void>> {
  const offs = await Promise.all([
    subscribeAppEvents((event) => fox.handleAppEvent(event)),
    listenHostEvent(hostEvents.foxSize, (payload) => fox.handleSizeEvent(payload)),
    listenHostEvent(hostEvents.foxWake, () => fox.handleWakeEvent()),
  ]);
  return async () => {
    for (const off of offs) await off();
  };
}
