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
}

export interface ExtensionEntry {
  id: string;
  title: string;
  description: string;
  version?: string;
  enabled: boolean;
  approved: boolean;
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
