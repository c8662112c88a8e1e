import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Paths in the layer rules are relative to ui/, whatever the caller's cwd.
const UI_ROOT = import.meta.dirname;

// The shell's host object. Only ui/bridge may touch it; everything else goes
// through the bridge's functions.
const HOST_OBJECT = '__HALVORE__';
const HOST_MESSAGE = 'Only ui/bridge talks to the host object; use a bridge function.';

export default defineConfig(
  { ignores: ['node_modules/', 'dist/'] },
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat['recommended-latest'],
  {
    files: ['**/*.{ts,tsx,js}'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js'],
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.json'] })],
    },
    rules: {
      'react-hooks/exhaustive-deps': 'error',
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      'import-x/no-self-import': 'error',
      'import-x/no-restricted-paths': [
        'error',
        {
          basePath: UI_ROOT,
          zones: [
            {
              // The kit is the shared toolbox: it may lean on the bridge and
              // the test stand-ins, never on a feature.
              target: './kit',
              from: '.',
              except: ['./kit', './bridge', './testing', './node_modules'],
              message: 'The kit imports no feature folder.',
            },
            {
              target: './!(boot)/**',
              from: './boot',
              message: 'Only ui/boot and main.tsx import ui/boot.',
            },
          ],
        },
      ],
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/bridge/host'],
              message: 'Call a typed bridge function; only ui/bridge uses the host and invoke.',
            },
            {
              group: ['**/bridge', '**/bridge/index'],
              importNames: ['invoke'],
              message: 'Call a typed bridge function; only ui/bridge uses invoke with a command name.',
            },
          ],
        },
      ],
      'no-restricted-globals': ['error', { name: HOST_OBJECT, message: HOST_MESSAGE }],
      'no-restricted-syntax': [
        'error',
        { selector: `MemberExpression[property.name='${HOST_OBJECT}']`, message: HOST_MESSAGE },
        { selector: `Literal[value='${HOST_OBJECT}']`, message: HOST_MESSAGE },
        { selector: `MemberExpression[property.name='messageHandlers']`, message: HOST_MESSAGE },
        // The hooks rules miss component tables handed to a renderer (the
        // markdown renderer's `components`) when they are built by a call.
        {
          selector: `JSXAttribute[name.name='components'] > JSXExpressionContainer > :matches(CallExpression, ObjectExpression:has(:function))`,
          message: 'Build the component table once, outside render: a new component each render remounts its elements.',
        },
      ],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    // The bridge is the one door to the host; the test stand-in of the back
    // end and its own test drive commands by name on purpose.
    files: ['bridge/**', 'testing/**'],
    rules: {
      'no-restricted-imports': 'off',
      'no-restricted-globals': 'off',
      'no-restricted-syntax': 'off',
    },
  },
  {
    files: ['vite.config.ts', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // This file names the host object in order to forbid it.
    files: ['eslint.config.js'],
    rules: { 'no-restricted-syntax': 'off' },
  },
);
