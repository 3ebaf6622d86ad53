// Lint rules of the project's JavaScript: ESLint's recommended set, with the
// pages' code in the browser and the tools, tests and build scripts in Node.js.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/', 'build/', 'bench/results/'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: 'module' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none', ignoreRestSiblings: true }],
      'prefer-const': 'error',
      'no-var': 'error',
      eqeqeq: ['error', 'smart'],
      'no-shadow': 'error',
      'no-implicit-globals': 'error',
      'no-throw-literal': 'error',
      'no-self-compare': 'error',
      'no-template-curly-in-string': 'error',
      'no-unmodified-loop-condition': 'error',
      'no-unreachable-loop': 'error',
      'no-use-before-define': ['error', { functions: false, classes: true, variables: true }],
    },
  },
  { files: ['pages/src/**/*.js'], languageOptions: { globals: globals.browser } },
  // Playwright runs some of the tests' functions inside the page.
  { files: ['**/*.mjs'], languageOptions: { globals: { ...globals.node } } },
  { files: ['tests/browser/**/*.mjs'], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
];
