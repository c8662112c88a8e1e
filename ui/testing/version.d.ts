/** The program's version, replaced at build time (see vite.config.ts). */
declare const __HALVORE_VERSION__: string;
/** The pricing page opened by the quota dialog, a build setting (see vite.config.ts). */
declare const __HALVORE_PRICING_URL__: string;
/** The manual download page linked from the update popover, a build setting (see vite.config.ts). */
declare const __HALVORE_DOWNLOAD_URL__: string;
