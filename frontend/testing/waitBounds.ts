import { configure } from "@testing-library/dom";

// A wait for something on screen gives up only well after it would have come on a loaded machine:
// the default second is shorter than one database round under a parallel build. A wait that ends
// early costs nothing; the bound only decides when a test that would fail says so.
configure({ asyncUtilTimeout: 15000 });
