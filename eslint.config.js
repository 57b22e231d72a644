// Lint rules that keep the page layers apart, and catch code nothing uses. Formatting and style are
// left to the author.
//
//   bridge  the one road to the host: the installed platform, the host channel, typed commands
//   store   the database; below everything but the bridge
//   engine, memory, assistant, telegram   page logic over the store; no views
//   views, fox, i18n   what the windows show
//
// Only the bridge (and the test support) reaches the installed platform or the host channel, so
// page logic can name no host command. Page code runs in the window's web engine: it imports no
// Node module. Tests and frontend/testing may do both.
import { builtinModules } from "node:module";
import tseslint from "typescript-eslint";

const nodeOnly = {
  paths: [
    ...builtinModules.filter((m) => !m.startsWith("_")),
    "better-sqlite3",
  ].map((name) => ({ name, message: "Page code runs in the window's web engine, not in Node." })),
  patterns: [{ group: ["node:*"], message: "Page code runs in the window's web engine, not in Node." }],
};

const platformAccess = {
  patterns: [
    {
      group: ["**/bridge/platform"],
      importNames: ["getPlatform", "setPlatform", "setPlatformFactory"],
      message: "Reach the host through the bridge modules (hostCommands, windowOps, services, events).",
    },
    {
      group: ["**/bridge/hostPlatform", "**/bridge/hostServices", "**/bridge/hostUpdater"],
      message: "The host channel is the bridge's own; use the bridge modules.",
    },
  ],
};

/** Forbids imports of the named page areas (folders under frontend/). */
const areas = (names, why) => ({
  patterns: [{ group: names.flatMap((n) => [`../${n}/*`, `../../${n}/*`, `../../../${n}/*`]), message: why }],
});

const combine = (...parts) => [
  "error",
  {
    paths: parts.flatMap((p) => p.paths ?? []),
    patterns: parts.flatMap((p) => p.patterns ?? []),
  },
];

const hostChannelGlobals = [
  "error",
  ...["__tavoChannel", "__TAVO_WINDOW_LABEL__"].map((name) => ({
    selector: `MemberExpression[property.name="${name}"]`,
    message: "The host channel is the bridge's own.",
  })),
];

const testFiles = ["frontend/**/*.test.ts", "frontend/**/*.test.tsx", "frontend/testing/**", "frontend/views/test-support.tsx"];
const layer = (files, rules) => ({ files, ignores: testFiles, rules });

export default tseslint.config(
  { ignores: ["build/**", "dist/**", "dist-test/**", "node_modules/**"] },
  {
    files: ["frontend/**/*.ts", "frontend/**/*.tsx"],
    languageOptions: { parser: tseslint.parser },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { "@typescript-eslint": tseslint.plugin },
    rules: {
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none", ignoreRestSiblings: true },
      ],
    },
  },
  layer(["frontend/bridge/**"], {
    "no-restricted-imports": combine(
      nodeOnly,
      areas(
        ["store", "engine", "memory", "assistant", "telegram", "views", "fox", "i18n"],
        "The bridge is the lowest layer; it imports no other page area.",
      ),
    ),
  }),
  layer(["frontend/store/**"], {
    "no-restricted-imports": combine(
      nodeOnly,
      platformAccess,
      areas(["engine", "memory", "assistant", "telegram", "views", "fox"], "The store imports only the bridge and i18n."),
    ),
    "no-restricted-syntax": hostChannelGlobals,
  }),
  layer(["frontend/engine/**", "frontend/memory/**", "frontend/assistant/**", "frontend/telegram/**"], {
    "no-restricted-imports": combine(nodeOnly, platformAccess, areas(["views", "fox"], "Page logic imports no views.")),
    "no-restricted-syntax": hostChannelGlobals,
  }),
  layer(["frontend/views/**", "frontend/fox/**", "frontend/i18n/**"], {
    "no-restricted-imports": combine(nodeOnly, platformAccess),
    "no-restricted-syntax": hostChannelGlobals,
  }),
  layer(["frontend/*.ts", "frontend/*.tsx"], {
    "no-restricted-imports": combine(nodeOnly),
  }),
);
