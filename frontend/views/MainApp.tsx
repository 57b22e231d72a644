// The main window's root (placeholder until its views land).
export function MainApp() {
  return <div data-window="main">Tavo Doroz</div>;
}
