// The key of the Agent's local service. The manager writes a new one at every start into a file
// that only this user can read; the console hands it to this page (command `agent_key`) with the
// port the manager listens on (43120, or one of its own while another account holds that), and
// every request and the live log carry it to that port. The console hands it out only while the
// listener on that port is this user's own, and says why not otherwise, with a code. A refusal, a request that could
// not reach the service, or a manager known to be out makes the page ask again before it sends
// anything more: the key never goes to whoever holds the port after the manager ended.
//
// The console also tells the page the moment its manager ended (the window event
// `bwc-manager-ended`): the key is dropped then, before any poll learns of it, and nothing is sent
// until the console says a manager runs again and hands out a key for a listener it found to be
// this user's own. Each end counts: a request begun before it is not sent again.
import { invoke } from '../bridge/bridge';
import { managerState, type ManagerState } from '../bridge/commands';
import { DEFAULT_SERVICE_PORT, logStreamUrl, REFUSAL } from './localService';

const KEY = /^[0-9a-f]{64}$/;

/** The key and the port it was handed out for. */
interface Access {
  key: string;
  port: number;
}

let lastAccess: Access | null = null;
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

/** A key is asked for only while the console's own manager runs. */
async function askForKey(): Promise<string | null> {
  const manager = await readManagerState();
  if (manager.state !== 'running') return null;
  return invoke<unknown>('agent_key', { port: true }).then(handedOut, notHandedOut);
}

function isPort(port: unknown): port is number {
  return Number.isInteger(port) && (port as number) > 0 && (port as number) < 65536;
}

/**
 * {key, port}, or {refused: code, message}. A refusal's text is shown only when another program
 * holds the port (the code says so); a bare key is one for the first-choice port.
 */
function handedOut(answer: unknown): string | null {
  refusal = '';
  const given = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : { key: answer };
  if (given.refused === REFUSAL.portHeld) refusal = String(given.message ?? '');
  const port = given.port === undefined ? DEFAULT_SERVICE_PORT : given.port;
  if (typeof given.key !== 'string' || !KEY.test(given.key) || !isPort(port)) return null;
  lastAccess = { key: given.key, port };
  return given.key;
}

function notHandedOut(): null {
  refusal = '';
  return null;
}

/** The port the console named with `key`: where requests carrying it go. */
export function servicePortOf(key: string): number {
  return lastAccess?.key === key ? lastAccess.port : DEFAULT_SERVICE_PORT;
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

/**
 * The live log's key with the stream's address on its port: asked for again after a connection
 * closed (or could not take one).
 */
export async function logStreamKey(refused?: string): Promise<{ key: string; url: string } | null> {
  if (refused) forgetServiceKey(refused);
  const key = await serviceKey();
  return key ? { key, url: logStreamUrl(servicePortOf(key)) } : null;
}

/** Back to the first start (tests). */
export function resetServiceKey(): void {
  forgetServiceKey();
  lastAccess = null;
  refusal = '';
  managerOut = false;
  ends = 0;
}
