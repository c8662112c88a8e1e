import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { uninstallBridgeStandIn } from './bridge/testing';

// Without Vitest globals Testing Library cannot register its own cleanup.
// The stand-in goes too, so no test sees a bridge another test installed.
afterEach(() => {
  cleanup();
  uninstallBridgeStandIn();
});
