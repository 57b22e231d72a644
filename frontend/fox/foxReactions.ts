// Reactions and the bubble: the poses and words the fox answers the app's events with, the host's
// size and wake events, a click (a look up) and a double click (the chat window), and following the
// appearance page's changes.
import type { AppEvent } from "../bridge/events";
import { foxAppearances, foxGravityModes, foxSizeModes, type FoxAppearance, type FoxGravityMode, type FoxSizeMode } from "../store/settings";
import { foxReactionType, foxStateForEvent, foxStateHoldMs, foxTextForEvent, type FoxReactionType, type FoxState } from "./foxStates";
import { bubbleDisplayMs, bubbleText } from "./foxBubbleText";
import { quiet } from "./foxCore";
import { FoxMotion } from "./foxMotion";

export const doubleClickMs = 350;

const isSizeMode = (v: unknown): v is FoxSizeMode => (foxSizeModes as readonly unknown[]).includes(v);
const isGravityMode = (v: unknown): v is FoxGravityMode => (foxGravityModes as readonly unknown[]).includes(v);
const isOutfit = (v: unknown): v is FoxAppearance => (foxAppearances as readonly unknown[]).includes(v);

export abstract class FoxReactions extends FoxMotion {
  private bubbleTimer: unknown = null;
  private lastClick = 0;

  protected clearTimers(): void {
    super.clearTimers();
    if (this.bubbleTimer !== null) this.clock.clearTimeout(this.bubbleTimer);
    this.bubbleTimer = null;
  }

  /** Enters a state as a direct command (the wake and alert poses return to idle after their time). */
  enterFoxState(state: FoxState = "idle"): void {
    this.stopFall();
    this.moonwalk = false;
    this.asleep = false;
    this.touch();
    this.setFoxState(state);
    if (state === "wake" || state === "alert") {
      this.setStateTimer(foxStateHoldMs(state), () => {
        if (this.state === state) this.setFoxState("idle");
      });
    }
  }

  /** Plays the pose and words of a reaction; `text` replaces the reaction's own words. */
  reactToAppEvent(type: FoxReactionType, text?: string | null): void {
    const state = foxStateForEvent(type);
    this.stopFall();
    this.moonwalk = false;
    this.asleep = state === "sleep";
    this.touch();
    this.walkSpeed = 0;
    this.setFoxState(state);
    const words = text || foxTextForEvent(type);
    if (words) this.showFoxBubble(words);
    const hold = foxStateHoldMs(state);
    this.clearStateTimer();
    if (hold > 0) {
      this.setStateTimer(hold, () => {
        if (type === "all_done") {
          this.asleep = true;
          this.setFoxState("sleep");
        } else {
          this.setFoxState("idle");
        }
      });
    }
  }

  showFoxBubble(text: string): void {
    const shown = bubbleText(text);
    this.publish({ bubble: shown });
    if (this.bubbleTimer !== null) this.clock.clearTimeout(this.bubbleTimer);
    this.bubbleTimer = this.clock.setTimeout(() => {
      this.bubbleTimer = null;
      this.publish({ bubble: null });
    }, bubbleDisplayMs(shown));
  }

  /** A press that ended without a drag: a look up, or with a click just before it, the chat window. */
  handleFoxClick(): void {
    const now = this.clock.now();
    if (this.lastClick !== 0 && now - this.lastClick < doubleClickMs) {
      this.clearStateTimer();
      this.stopFall();
      this.moonwalk = false;
      this.walkSpeed = 0;
      this.targetX = this.x;
      this.setFoxState("idle");
      quiet(this.commands.openChat());
      this.lastClick = 0;
      return;
    }
    this.lastClick = now;
    this.enterFoxState("alert");
  }

  /** Brings the fox in line with a change made on the appearance page, then with the stored settings. */
  async syncFoxSettings(payload: { size?: unknown; gravityMode?: unknown; appearance?: unknown }): Promise<void> {
    if (isSizeMode(payload.size) && payload.size !== this.sizeMode) await this.applyFoxSize(payload.size);
    if (isGravityMode(payload.gravityMode) && payload.gravityMode !== this.gravityMode) {
      await this.applyGravityMode(payload.gravityMode);
    }
    if (isOutfit(payload.appearance)) this.applyAppearance(payload.appearance);
    const saved = await this.settings.read();
    if (saved.size !== this.sizeMode) await this.applyFoxSize(saved.size);
    if (saved.gravityMode !== this.gravityMode) await this.applyGravityMode(saved.gravityMode);
    if (saved.appearance !== this.outfit) this.applyAppearance(saved.appearance);
  }


  // ---- events ------------------------------------------------------------------------------------------------

  handleAppEvent(event: AppEvent): void {
    switch (event.type) {
      case "fox_wake":
        this.enterFoxState("wake");
        return;
      case "fox_sleep":
        this.fallAsleep();
        return;
      case "fox_settings_changed":
        quiet(this.syncFoxSettings(event));
        return;
      case "chat_assistant_reply": {
        const message = typeof event.message === "string" ? event.message.trim() : "";
        this.reactToAppEvent("chat_assistant_reply", message || null);
        return;
      }
      default: {
        const type = foxReactionType(event.type);
        if (type) this.reactToAppEvent(type);
      }
    }
  }

  /** The host's `fox://size`: a size mode name; anything else is ignored. */
  handleSizeEvent(payload: unknown): void {
    if (isSizeMode(payload)) quiet(this.applyFoxSize(payload));
  }

  handleWakeEvent(): void {
    this.enterFoxState("wake");
  }

}
