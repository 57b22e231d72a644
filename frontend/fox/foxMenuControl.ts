// The right-click menu: opening it, giving it room in the window, closing it, and its items (the
// main window, quick add, the three sizes, the two gravity modes, hiding the fox).
import type { PhysicalPosition } from "../bridge/windowOps";
import type { FoxGravityMode, FoxSizeMode } from "../store/settings";
import { foxSizes } from "./foxSizes";
import { quiet } from "./foxCore";
import { FoxReactions } from "./foxReactions";

export abstract class FoxMenuControl extends FoxReactions {
  /** The window before the menu grew it: where it stood and its logical size. */
  private grown: { at: PhysicalPosition; width: number; height: number } | null = null;

  // ---- the menu ----------------------------------------------------------------------------------------------
  //
  // The menu is taller than the fox window in every size. While it is open the window grows around
  // it as far as needed (the fox stays where it is on the screen, the grown window stays on its
  // monitor) and nothing walks; closing the menu puts the window back.

  /** A right click at a point of the page's viewport. */
  openMenu(clientX: number, clientY: number): void {
    const stage = this.view.stage;
    const x = stage ? clientX - stage.left : clientX;
    const y = stage ? clientY - stage.top : clientY;
    this.closeMenu();
    this.stopTick();
    this.publish({ menu: { x, y, placed: false } });
  }

  /**
   * Places the open menu, now that its size is known (page pixels), inside the window: within the
   * fox's box where it fits, else beside the fox in a window grown around both. `viewport` is the
   * page's size.
   */
  async placeMenu(width: number, height: number, viewport: { width: number; height: number }): Promise<void> {
    const menu = this.view.menu;
    if (!menu || menu.placed) return;
    const vw = viewport.width;
    const vh = viewport.height;
    // Inside the fox's box where it fits. Wider than the box: centred over it; taller: above the fox
    // (below it when the screen has no room above), so that the fox stays in sight.
    const inside = (at: number, size: number, room: number) => Math.min(Math.max(at, 0), room - size);
    const mx = width <= vw ? inside(menu.x, width, vw) : (vw - width) / 2;
    let my = height <= vh ? inside(menu.y, height, vh) : -height;
    if (mx >= 0 && my >= 0) {
      this.publish({ menu: { x: mx, y: my, placed: true } });
      return;
    }
    const at = await this.port.outerPosition();
    const scale = (await this.port.scaleFactor()) ?? 1;
    const monitor = await this.port.currentMonitor();
    if (this.view.menu !== menu) return;
    if (!at || !monitor) {
      this.publish({ menu: { x: Math.max(0, mx), y: Math.max(0, my), placed: true } });
      return;
    }
    // Page pixels of the screen.
    const left = at.x / scale;
    const top = at.y / scale;
    const mL = monitor.position.x / scale;
    const mT = monitor.position.y / scale;
    const mR = mL + monitor.size.width / scale;
    const mB = mT + monitor.size.height / scale;
    if (my < 0 && top + my < mT && top + vh + height <= mB) my = vh;
    const sx = Math.max(mL, Math.min(left + mx, mR - width));
    const sy = Math.max(mT, Math.min(top + my, mB - height));
    const gL = Math.floor(Math.min(left, sx));
    const gT = Math.floor(Math.min(top, sy));
    const gR = Math.ceil(Math.max(left + vw, sx + width));
    const gB = Math.ceil(Math.max(top + vh, sy + height));
    this.grown = { at, width: vw, height: vh };
    this.publish({
      menu: { x: sx - gL, y: sy - gT, placed: true },
      stage: { left: left - gL, top: top - gT, width: vw, height: vh },
    });
    this.sent = null;
    quiet(this.port.setSize(gR - gL, gB - gT));
    quiet(this.port.setPosition(Math.round(gL * scale), Math.round(gT * scale)));
  }

  /** Closes the menu and puts a grown window back (its size too, unless `keepSize`). */
  closeMenu(opts: { keepSize?: boolean } = {}): void {
    if (!this.view.menu) return;
    const grown = this.grown;
    this.grown = null;
    this.publish({ menu: null, stage: null });
    if (grown) {
      if (!opts.keepSize) quiet(this.port.setSize(grown.width, grown.height));
      this.sent = { x: Math.round(grown.at.x), y: Math.round(grown.at.y) };
      quiet(this.port.setPosition(this.sent.x, this.sent.y));
    }
    this.kick();
  }

  /** The menu's size items. A failed write or command leaves the menu open. */
  async chooseSize(mode: FoxSizeMode): Promise<void> {
    try {
      await this.settings.write("fox.size", mode);
      const dims = foxSizes[mode];
      await this.commands.setFoxSize(dims.windowWidth, dims.windowHeight);
    } catch {
      return;
    }
    this.closeMenu({ keepSize: true });
    quiet(this.applyFoxSize(mode));
  }

  async chooseGravity(mode: FoxGravityMode): Promise<void> {
    try {
      await this.settings.write("fox.gravityMode", mode);
    } catch {
      return;
    }
    this.closeMenu();
    quiet(this.applyGravityMode(mode));
  }

  async hideFox(): Promise<void> {
    try {
      await this.settings.write("fox.enabled", "false");
      await this.commands.showFox(false);
    } catch {
      return;
    }
    this.closeMenu();
  }

  openMainWindow(): void {
    quiet(this.commands.openMain());
    this.closeMenu();
  }

  openQuickAdd(): void {
    quiet(this.commands.openQuickAdd());
    this.closeMenu();
  }
}
