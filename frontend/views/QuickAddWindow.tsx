// The quick-add window (placeholder until its view lands).
export function QuickAddWindow() {
  return <div data-window="quick_add">Tavo Quick Add</div>;
}
