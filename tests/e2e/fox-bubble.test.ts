// The fox's speech bubble in the real program: a reply's bubble is laid out whole when it appears,
// so typing it out changes neither its box nor the part of the window that takes the pointer.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startApp, waitFor, type RunningApp } from "./harness";

let app: RunningApp;

beforeAll(async () => {
  app = await startApp();
});

afterAll(async () => {
  await app?.stop();
});

interface BubbleLook {
  width: number;
  height: number;
  seen: string;
  /** The fox's pose at each pointer region the page sent. */
  regionPoses: string[];
}

describe("the fox's bubble", () => {
  it("types a reply out in a box that keeps its size, and sends the host no new pointer region meanwhile", async () => {
    await waitFor(() => app.evaluate<boolean>("fox", "!!document.querySelector('.fox-root')"), "the fox drawn");
    // the pointer regions the fox page sends the host, noted as they leave the page with the pose
    // shown then
    await app.evaluate(
      "fox",
      `window.__tavoChannel.then((b) => {
         window.__regionPoses = [];
         for (const k of ["call", "post"]) {
           const send = b[k].bind(b);
           b[k] = (...a) => {
             if ((k === "call" ? a[1] : a[0]) === "window.set_input_region") {
               window.__regionPoses.push(document.querySelector('.fox-root').className.split(' ')[2]);
             }
             return send(...a);
           };
         }
         return true;
       })`,
    );
    const message =
      "Siap, besok jam 9 gue ingetin ya. Jangan lupa minum air juga, terus istirahat yang cukup biar besok fokus.";
    await app.evaluate(
      "main",
      `window.__tavoTest.emit("tavo://app-event", ${JSON.stringify({ type: "chat_assistant_reply", message })}).then(() => true)`,
    );
    const look = `(() => {
      const b = document.querySelector('.fox-bubble');
      return b && { width: b.offsetWidth, height: b.offsetHeight, seen: b.innerText, regionPoses: window.__regionPoses.slice() };
    })()`;
    // a few characters in: the bubble is up and its region has gone out
    const early = await waitFor(
      async () => {
        const l = await app.evaluate<BubbleLook | null>("fox", look);
        return l && l.seen.length >= 4 ? l : null;
      },
      "the bubble typing",
      5000,
      20,
    );
    expect(early.seen.length).toBeLessThan(message.length / 2);
    expect(message.startsWith(early.seen)).toBe(true);
    expect(early.regionPoses).toContain("fox-chat_reply");
    const typed = await waitFor(
      async () => {
        const l = await app.evaluate<BubbleLook | null>("fox", look);
        return l && l.seen === message ? l : null;
      },
      "the bubble typed out",
      8000,
      20,
    );
    expect({ width: typed.width, height: typed.height }).toEqual({ width: early.width, height: early.height });
    // while it typed, a region went out only with a new pose (the reply's pose ends after 1.6 s)
    const poses = typed.regionPoses;
    for (let i = early.regionPoses.length; i < poses.length; i++) expect(poses[i], `region ${i} of ${poses.join(", ")}`).not.toBe(poses[i - 1]);
  });
});
