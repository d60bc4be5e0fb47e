import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { forgetServiceKey } from '../agent/serviceKey';
import { resetAnnouncer } from '../components/Announcer';

afterEach(() => {
  cleanup();
  forgetServiceKey();
  resetAnnouncer();
});
