// Shared set-up of the view tests: a Node platform over real SQLite and a router at a given address.
import type { ReactElement } from "react";
import { render } from "@testing-library/react";
import { MemoryRouter, useLocation } from "react-router-dom";
import { I18nProvider } from "../i18n/I18nProvider";

export { startNodePlatform as startPage } from "../testing/setup";

/** Shows the current address (path and query) for the tests to read. */
export function LocationProbe() {
  const loc = useLocation();
  return <output data-testid="location">{loc.pathname + loc.search}</output>;
}

export function renderAt(path: string, element: ReactElement) {
  return render(
    <I18nProvider>
      <MemoryRouter initialEntries={[path]}>
        {element}
        <LocationProbe />
      </MemoryRouter>
    </I18nProvider>,
  );
}

/** A promise with its resolve function outside, for holding an operation at a chosen point. */
export function gate<T = void>(): { promise: Promise<T>; open: (value: T) => void } {
  let open!: (value: T) => void;
  const promise = new Promise<T>((resolve) => {
    open = resolve;
  });
  return { promise, open };
}
