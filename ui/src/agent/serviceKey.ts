// The key of the Agent's local service. The manager writes a new one at every start into a file
// that only this user can read; the console hands it to this page (command `agent_key`), and every
// request and the live log carry it. The console hands it out only while the listener on the
// service's port is this user's own, and says why not otherwise. A refusal, a request that could
// not reach the service, or a manager known to be out makes the page ask again before it sends
// anything more: the key never goes to whoever holds the port after the manager ended.
//
// The console also tells the page the moment its manager ended (the window event
// `bwc-manager-ended`): the key is dropped then, before any poll learns of it, and nothing is sent
// until the console says a manager runs again and hands out a key for a listener it found to be
// this user's own. Each end counts: a request begun before it is not sent again.
import { errorText, invoke } from '../bridge/bridge';
import { managerState, type ManagerState } from '../bridge/commands';

const KEY = /^[0-9a-f]{64}$/;

/** The console's refusal when another program holds the port: it is shown to the user as it is. */
const PORT_HELD = /^本机服务端口 43120 已被.*占用/;

let known: string | null = null;
let asking: Promise<string | null> | null = null;
let refusal = '';
let managerOut = false;
let ends = 0;

/** The window event by which the console says its manager ended. */
export const MANAGER_ENDED_EVENT = 'bwc-manager-ended';

const RUNNING: ManagerState = { state: 'running', message: '', canRestart: false };

/** What the console says of its manager; a console without the command is taken as running. */
export async function readManagerState(): Promise<ManagerState> {
  try {
    const answer = await managerState();
    if (answer && (answer.state === 'restarting' || answer.state === 'stopped')) {
      return { state: answer.state, message: String(answer.message ?? ''), canRestart: answer.canRestart === true };
    }
  } catch {
    // An older console has no such command.
  }
  return RUNNING;
}

/**
 * The console hands a key out only while its own manager runs, so the manager's state is not asked
 * for first: one call to the console for every request.
 */
async function askForKey(): Promise<string | null> {
  return invoke<unknown>('agent_key').then(handedOut, notHandedOut);
}

function handedOut(key: unknown): string | null {
  refusal = '';
  return typeof key === 'string' && KEY.test(key) ? key : null;
}

function notHandedOut(reason: unknown): null {
  const text = errorText(reason);
  refusal = PORT_HELD.test(text) ? text : '';
  return null;
}

/** The current key, asked for once and then kept; null while none can be had. */
export function serviceKey(): Promise<string | null> {
  if (managerOut) return Promise.resolve(null);
  if (known) return Promise.resolve(known);
  if (!asking) {
    const endsAtAsk = ends;
    const request: Promise<string | null> = askForKey().then((answer) => {
      // A key asked for before the manager ended may be the ended manager's.
      const key = managerOut || ends !== endsAtAsk ? null : answer;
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

/** Why the console last refused the key when another program holds the port, else empty. */
export function keyRefusal(): string {
  return refusal;
}

/**
 * While the manager is known to be out nothing is sent: its key is dropped, and the next one is
 * asked for once the manager runs again.
 */
export function setManagerOut(out: boolean): void {
  managerOut = out;
  if (out) forgetServiceKey();
}

/** How many ends of the manager the page has been told of: a request compares it before and after. */
export function managerEnds(): number {
  return ends;
}

/** The console's word that its manager ended: the key goes, and nothing is sent from now on. */
export function managerEnded(): void {
  ends += 1;
  setManagerOut(true);
}

window.addEventListener(MANAGER_ENDED_EVENT, managerEnded);

/**
 * A key asked for now, not the one kept: the console looks at who listens on the port as it
 * answers. For requests whose body must reach the user's own manager alone.
 */
export function checkedServiceKey(): Promise<string | null> {
  forgetServiceKey();
  return serviceKey();
}

/** The live log's key: asked for again after a connection closed (or could not take one). */
export function logStreamKey(refused?: string): Promise<string | null> {
  if (refused) forgetServiceKey(refused);
  return serviceKey();
}

/** Back to the first start (tests). */
export function resetServiceKey(): void {
  forgetServiceKey();
  refusal = '';
  managerOut = false;
  ends = 0;
}
