import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The config sits in ui/, which is both the page root and the package root;
// resolving it from this file keeps builds independent of the caller's cwd.
const UI_ROOT = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: UI_ROOT,
  base: '/',
  plugins: [react()],
  build: {
    // The C++ build passes its own --outDir and --emptyOutDir; "dist" is for
    // working on the front end alone.
    outDir: 'dist',
    assetsDir: 'assets',
    sourcemap: false,
    // WebKitGTK 2.50 runs modern ES modules natively.
    target: 'es2022',
  },
  test: {
    root: UI_ROOT,
    environment: 'jsdom',
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['**/node_modules/**', '**/dist/**'],
    setupFiles: ['./vitest.setup.ts'],
  },
});
