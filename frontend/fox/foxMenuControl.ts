// The right-click menu: opening it, giving it room in the window, closing it, and its items (the
// main window, quick add, the three sizes, the two gravity modes, hiding the fox).
import type { FoxGravityMode, FoxSizeMode } from "../store/settings";
import { foxSizes } from "./foxSizes";
import { quiet } from "./foxCore";
import { FoxReactions } from "./foxReactions";

/** How far inside its corner the menu takes the pointer that opened it, page pixels. */
export const menuCornerInset = 4;
/** How often an open menu makes sure that the pointer is still on it. */
export const menuWatchMs = 300;

export abstract class FoxMenuControl extends FoxReactions {
  /** The fox's own window while the menu has grown it: its logical size. */
  private grown: { width: number; height: number } | null = null;
  /** The placed menu's size (page pixels) and the page's scale, to find it on the screen. */
  private menuBox: { width: number; height: number; scale: number } | null = null;
  private watchTimer: unknown = null;

  protected clearTimers(): void {
    super.clearTimers();
    this.stopWatch();
  }

  // ---- the menu ----------------------------------------------------------------------------------------------
  //
  // The menu opens with its corner under the pointer that right-clicked, so that the pointer is on
  // it and leaving it closes it (FoxWindow). It is taller than the fox window in every size: while
  // it is open the window grows around the fox and the menu together (the fox stays where it is on
  // the screen; the menu stays on its monitor, opening to the left or upwards where there is no
  // room to the right or below). The fox does not walk while the menu is open; a fall goes on and
  // carries the grown window with it. Closing the menu gives the window back its size, at the fox.
  //
  // Whether the pointer has left the menu is asked of the screen (the pointer's place against the
  // menu's), not taken from the page's events alone: the window's own growing and moving sends the
  // page a leave of its own, and a pointer that leaves the window at once may send none. The view
  // asks at every sign of a leave; while the menu is open it is asked every 300 ms besides.

  /** A right click at a point of the page's viewport. */
  openMenu(clientX: number, clientY: number): void {
    const stage = this.view.stage;
    const x = stage ? clientX - stage.left : clientX;
    const y = stage ? clientY - stage.top : clientY;
    this.closeMenu();
    this.publish({ menu: { x, y, placed: false } });
    this.stopWalk();
  }

  /**
   * Places the open menu, now that its size is known (page pixels): its corner at the point of the
   * right click, in a window grown around the fox and the menu where the menu does not fit in the
   * fox's own window.
   */
  async placeMenu(width: number, height: number): Promise<void> {
    const menu = this.view.menu;
    if (!menu || menu.placed) return;
    const at = await this.port.outerPosition();
    const scale = (await this.port.scaleFactor()) ?? 1;
    const monitor = await this.port.currentMonitor().catch(() => null);
    if (this.view.menu !== menu) return;
    // The fox's own window, page pixels.
    const vw = this.windowWidth / scale;
    const vh = this.windowHeight / scale;
    const inset = menuCornerInset;
    if (!at || !monitor) {
      // Where the screen is unknown: at the pointer as far as the window allows.
      const x = Math.max(0, Math.min(menu.x - inset, vw - width));
      const y = Math.max(0, Math.min(menu.y - inset, vh - height));
      this.publish({ menu: { x, y, placed: true } });
      this.watchMenu(width, height, scale);
      return;
    }
    // Where the fox stands: where the page last put it (a fall may be on its way), else where the
    // window is.
    const fox = this.sent ?? at;
    if (!this.sent) {
      this.x = at.x;
      this.y = at.y;
    }
    // Page pixels of the screen.
    const left = fox.x / scale;
    const top = fox.y / scale;
    const mL = monitor.position.x / scale;
    const mT = monitor.position.y / scale;
    const mR = mL + monitor.size.width / scale;
    const mB = mT + monitor.size.height / scale;
    const px = left + menu.x;
    const py = top + menu.y;
    let sx = px - inset;
    if (sx + width > mR) sx = px + inset - width;
    sx = Math.max(mL, Math.min(sx, mR - width));
    let sy = py - inset;
    if (sy + height > mB) sy = py + inset - height;
    sy = Math.max(mT, Math.min(sy, mB - height));
    if (sx >= left && sy >= top && sx + width <= left + vw && sy + height <= top + vh) {
      this.publish({ menu: { x: sx - left, y: sy - top, placed: true } });
      this.watchMenu(width, height, scale);
      return;
    }
    const gL = Math.floor(Math.min(left, sx));
    const gT = Math.floor(Math.min(top, sy));
    const gR = Math.ceil(Math.max(left + vw, sx + width));
    const gB = Math.ceil(Math.max(top + vh, sy + height));
    this.grown = { width: vw, height: vh };
    this.boxOffset = { x: (left - gL) * scale, y: (top - gT) * scale };
    this.publish({
      menu: { x: sx - gL, y: sy - gT, placed: true },
      stage: { left: left - gL, top: top - gT, width: vw, height: vh },
    });
    quiet(this.port.setSize(gR - gL, gB - gT));
    this.sent = null;
    this.moveTo(this.x, this.y);
    this.watchMenu(width, height, scale);
  }

  private watchMenu(width: number, height: number, scale: number): void {
    this.menuBox = { width, height, scale };
    this.stopWatch();
    this.watchTimer = this.clock.setTimeout(() => {
      this.watchTimer = null;
      void this.checkPointer().then(() => {
        if (this.menuBox && this.watchTimer === null && this.mounted) this.watchMenu(width, height, scale);
      });
    }, menuWatchMs);
  }

  private stopWatch(): void {
    if (this.watchTimer !== null) this.clock.clearTimeout(this.watchTimer);
    this.watchTimer = null;
  }

  /**
   * A sign that the pointer may have left the menu (or the window): closes the menu when the
   * pointer is no longer on it. Where the pointer cannot be found, the menu stays.
   */
  async checkPointer(): Promise<void> {
    const menu = this.view.menu;
    const box = this.menuBox;
    if (!menu?.placed || !box) return;
    const at = await this.port.cursorPosition();
    if (this.view.menu !== menu || !at) return;
    // The window's corner on the screen (grown, it stands off the fox by the box's offset).
    const wx = Math.round(this.x - (this.boxOffset?.x ?? 0));
    const wy = Math.round(this.y - (this.boxOffset?.y ?? 0));
    const left = wx + menu.x * box.scale;
    const top = wy + menu.y * box.scale;
    const on = at.x >= left && at.x < left + box.width * box.scale && at.y >= top && at.y < top + box.height * box.scale;
    if (!on) this.closeMenu();
  }

  /** Closes the menu and gives a grown window back its size (unless `keepSize`), at the fox. */
  closeMenu(opts: { keepSize?: boolean } = {}): void {
    if (!this.view.menu) return;
    const grown = this.grown;
    this.grown = null;
    this.menuBox = null;
    this.stopWatch();
    this.publish({ menu: null, stage: null });
    if (grown) {
      if (!opts.keepSize) quiet(this.port.setSize(grown.width, grown.height));
      this.boxOffset = null;
      this.sent = null;
      this.moveTo(this.x, this.y);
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
