// The key of the Agent's local service. The manager writes a new one at every start into a file
// that only this user can read; the console hands it to this page (command `agent_key`), and every
// request and the live log carry it. A refusal means the manager has started again since: the key
// is asked for again.
import { invoke } from '../bridge/bridge';

const KEY = /^[0-9a-f]{64}$/;

let known: string | null = null;
let asking: Promise<string | null> | null = null;

/** The current key, asked for once and then kept; null while none can be had. */
export function serviceKey(): Promise<string | null> {
  if (known) return Promise.resolve(known);
  if (!asking) {
    const request: Promise<string | null> = invoke<unknown>('agent_key')
      .then(
        (key) => (typeof key === 'string' && KEY.test(key) ? key : null),
        () => null,
      )
      .then((key) => {
        if (asking === request) {
          known = key;
          asking = null;
        }
        return key;
      });
    asking = request;
  }
  return asking;
}

/** Drops the key the service refused; with none named, drops whatever is known or being asked. */
export function forgetServiceKey(refused?: string): void {
  if (refused === undefined) asking = null;
  if (refused === undefined || known === refused) known = null;
}

/** The live log's key: asked for again after the service refused (or could not take) one. */
export function logStreamKey(refused?: string): Promise<string | null> {
  if (refused) forgetServiceKey(refused);
  return serviceKey();
}
