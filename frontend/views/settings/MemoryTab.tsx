// The memory tab: the memory map above the editable memory list, loaded when the tab is first
// opened.
import { lazy, Suspense } from "react";

const MemoryGraph = lazy(() => import("../../memory/MemoryGraph").then((m) => ({ default: m.MemoryGraph })));
const MemoryPage = lazy(() => import("../../memory/MemoryPage").then((m) => ({ default: m.MemoryPage })));

export function MemoryTab() {
  return (
    <Suspense fallback={null}>
      <div className="settings-group">
        <MemoryGraph />
      </div>
      <MemoryPage />
    </Suspense>
  );
}
