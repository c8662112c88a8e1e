/** The program's version, replaced at build time (see vite.config.ts). */
declare const __HALVORE_VERSION__: string;
