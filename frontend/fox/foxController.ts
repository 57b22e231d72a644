// The fox's behaviour without any drawing: where its window stands, walking, wandering, falling
// with one bounce, being picked up and dropped, sleeping, its reactions to what happens in the app,
// its bubble and its menu. Everything it touches comes in through ports (the window, the settings,
// the host commands, the clock and chance; foxCore.ts), so the whole of it runs in unit tests with a
// fake desktop and a fake clock.
//
// The behaviour lives in rooms, each a class over the one before: what they share (foxCore.ts),
// movement and floors (foxMotion.ts), reactions and the bubble (foxReactions.ts), the menu
// (foxMenuControl.ts). This last one gives the fox its life: it starts and ends it, and holds it
// still while its window is hidden.
//
// The view (FoxWindow) renders the snapshot this controller publishes and forwards pointer, menu,
// visibility and event input to it.
import type { WindowRect } from "../bridge/windowOps";
import { quiet } from "./foxCore";
import { FoxMenuControl } from "./foxMenuControl";

export type {
  FoxClock,
  FoxCommandsPort,
  FoxControllerDeps,
  FoxMenuState,
  FoxPointerTarget,
  FoxSettingsPort,
  FoxStage,
  FoxViewState,
  FoxWanderMode,
  FoxWindowPort,
} from "./foxCore";

export class FoxController extends FoxMenuControl {
  /** Starts the fox: the wander chain, the sleep watch, then the placement from the saved settings. */
  async mount(): Promise<void> {
    this.mounted = true;
    this.lastInteraction = this.clock.now();
    this.startMotion();
    await this.placeAtStart();
  }

  unmount(): void {
    this.mounted = false;
    this.clearTimers();
  }

  private region = "";

  /**
   * Where the fox, its bubble and its menu are drawn (page pixels, measured by the view): only
   * there does the window take the pointer. Sent to the host when it changed.
   */
  setInputRegion(rects: readonly WindowRect[]): void {
    const text = JSON.stringify(rects);
    if (text === this.region) return;
    this.region = text;
    quiet(this.port.setInputRegion(rects));
  }

  /** The window was shown or hidden: nothing moves while nobody can see it. */
  setVisible(visible: boolean): void {
    if (this.hidden === !visible) return;
    this.hidden = !visible;
    this.publish({ visible });
    if (visible) this.kick();
    else this.stopTick();
  }
}
