// The memory tab: the memory map above the editable memory list.
import { MemoryGraph } from "../../memory/MemoryGraph";
import { MemoryPage } from "../../memory/MemoryPage";

export function MemoryTab() {
  return (
    <>
      <div className="settings-group">
        <MemoryGraph />
      </div>
      <MemoryPage />
    </>
  );
}
