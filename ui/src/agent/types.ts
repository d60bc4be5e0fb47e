// Shapes of the Agent's local service replies that the interface reads.
export interface DeviceInfo {
  name: string;
  id: string;
  server: string;
  serverUrl?: string | null;
}

export interface ActivityEntry {
  time: string;
  text: string;
}

/** While the running Agent's link is down: why, and when it is tried again. */
export interface LinkState {
  /** Why the link is down, in words; null while it is up or no attempt has failed yet. */
  error: string | null;
  /** ISO time of the next attempt; null while one is under way. */
  retryAt: string | null;
  /** The server refused the device token: the device must be paired again. */
  tokenRefused: boolean;
}

/** The proxy choice (never its password) and the proxy the server's address goes through. */
export interface ProxyStatus {
  mode: 'system' | 'none' | 'manual';
  url: string | null;
  username: string | null;
  hasPassword: boolean;
  /** "host:port" of the proxy in use, or null for a direct connection. */
  via: string | null;
}

export interface AgentStatus {
  connected: boolean;
  paired: boolean;
  agentRunning: boolean;
  device: DeviceInfo;
  proxy?: ProxyStatus;
  activities: ActivityEntry[];
  link?: LinkState;
  /** While a pairing the server agreed to is held in memory alone (the disk refused it): why. */
  pairingUnsaved?: string | null;
}

/** The reply of an unpairing: whether the server could be told, and what to say about it. */
export interface Unpairing {
  serverTold: boolean;
  note: string;
}

export interface ExtensionEntry {
  id: string;
  title: string;
  description: string;
  version?: string;
  enabled: boolean;
  approved: boolean;
  /** Built into the Agent: it cannot be removed. */
  builtin?: boolean;
  tools: { name: string }[];
}

export interface ExtensionIssue {
  id: string;
  error: string;
}

export interface ExtensionListing {
  extensions: ExtensionEntry[];
  issues: ExtensionIssue[];
}

export interface PackageInspection {
  title: string;
  version: string;
  installedVersion: string;
  operation: string;
  canInstall: boolean;
  sha256: string;
  platforms: string[];
  architectures: string[];
  currentPlatform: string;
  currentArch: string;
  tools: string[];
}

export interface InstalledPackage {
  id: string;
  version: string;
}
