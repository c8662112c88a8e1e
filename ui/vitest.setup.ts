import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { resetAnalyticsForTests } from './answers/analytics';
import { resetManagedUsageForTests } from './answers/usage';
import { uninstallBridgeStandIn } from './bridge/testing';
import { resetEmbeddingForTests } from './knowledge/embedding';
import { invalidateWikiIndexCache } from './knowledge/wikiIndex';
import { resetDatabaseForTests } from './stores/database';

// Without Vitest globals Testing Library cannot register its own cleanup.
// The stand-in goes too, so no test sees a bridge another test installed, and
// the per-page handles are forgotten as on a reload.
afterEach(() => {
  cleanup();
  uninstallBridgeStandIn();
  resetDatabaseForTests();
  resetAnalyticsForTests();
  resetManagedUsageForTests();
  resetEmbeddingForTests();
  invalidateWikiIndexCache();
  window.localStorage.clear();
});
