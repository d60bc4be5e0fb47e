import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { resetServiceKey } from '../agent/serviceKey';
import { resetAnnouncer } from '../components/Announcer';

afterEach(() => {
  cleanup();
  resetServiceKey();
  resetAnnouncer();
});
