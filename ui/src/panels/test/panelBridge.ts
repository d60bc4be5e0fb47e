// A stand-in for the native side in the panels' unit tests: answers by command name, records every
// call, and lets a test hold an answer back to look at the panel while the call is under way.
import { installBridge, type BridgeCall } from '../../test/fakes';

export type Answer = (call: BridgeCall) => unknown;

export interface Held<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function held<T = unknown>(): Held<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** Commands without an entry answer null. A thrown value becomes the call's failure. */
export function panelBridge(answers: Record<string, Answer | unknown> = {}) {
  const table = new Map<string, Answer>();
  const set = (name: string, answer: Answer | unknown) =>
    table.set(name, typeof answer === 'function' ? (answer as Answer) : () => answer);
  Object.entries(answers).forEach(([name, answer]) => set(name, answer));
  const calls = installBridge((call) => (table.get(call.cmd) ?? (() => null))(call));
  return {
    calls,
    on: set,
    names: () => calls.map((call) => call.cmd),
    /** The probe targets in the order they were checked. */
    probed: () => calls.filter((call) => call.cmd === 'check_node').map((call) => call.args.target),
  };
}

export const fail = (text: string) => () => {
  throw new Error(text);
};
