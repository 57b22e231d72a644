// The fox window (placeholder until the fox view lands).
export function FoxWindow() {
  return <div data-window="fox">Tavo Fox</div>;
}
