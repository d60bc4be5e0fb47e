// The Agent's local service as the console, the manager and this page know it: one file
// (config/local-service.json) names the first-choice port and the codes of the console's refusals.
import localService from '../../../config/local-service.json';

/** The port a manager listens on unless another account holds it. */
export const DEFAULT_SERVICE_PORT: number = localService.port;

/** Why the console does not hand the key out; its text is for display only. */
export const REFUSAL = localService.refusal;

export function serviceBase(port: number): string {
  return `http://127.0.0.1:${port}`;
}

export function logStreamUrl(port: number): string {
  return `ws://127.0.0.1:${port}/api/logs/live`;
}
