import { useCallback, useRef, useState } from 'react';
import * as agent from '../agent/client';
import { failureText } from '../agent/client';
import { isRepeatedReply } from '../agent/repeatedReply';
import type { ExtensionEntry, ExtensionIssue, PackageInspection } from '../agent/types';
import { announce } from '../components/Announcer';

export const MAX_PACKAGE_BYTES = 5 * 1024 * 1024;
export const PACKAGE_REFUSED = '请选择不超过 5 MiB 的 ZIP 扩展包';

/** An extension id (switching or trusting it), or one of the card-wide operations. */
export type ExtensionBusy = string | null;

export function packageAcceptable(file: File): boolean {
  return file.name.toLowerCase().endsWith('.zip') && file.size <= MAX_PACKAGE_BYTES;
}

export function useExtensions() {
  const [extensionList, setExtensionList] = useState<ExtensionEntry[]>([]);
  const [extensionIssues, setExtensionIssues] = useState<ExtensionIssue[]>([]);
  const [extensionBusy, setExtensionBusy] = useState<ExtensionBusy>(null);
  const [extensionError, setExtensionError] = useState('');
  const [trustTarget, setTrustTarget] = useState<string | null>(null);
  const [selectedPackage, setSelectedPackage] = useState<File | null>(null);
  const [packageInspection, setPackageInspection] = useState<PackageInspection | null>(null);
  const [packageMessage, setPackageMessage] = useState('');
  // The package line holds a failure (an alert) rather than the installed outcome.
  const [packageFailed, setPackageFailed] = useState(false);
  const [extensionHelpOpen, setExtensionHelpOpen] = useState(false);
  const filePicker = useRef<HTMLInputElement>(null);
  const lastListing = useRef<string | null>(null);
  // The extension whose installed notice asks for its trust: the notice goes once it is trusted.
  const awaitingTrust = useRef<string | null>(null);

  const loadExtensions = useCallback(async () => {
    const listing = await agent.listExtensions();
    if (isRepeatedReply(lastListing, listing)) return;
    setExtensionList(listing.extensions);
    setExtensionIssues(listing.issues);
    const waiting = awaitingTrust.current;
    if (waiting && listing.extensions.some((entry) => entry.id === waiting && entry.approved)) {
      awaitingTrust.current = null;
      setPackageMessage('');
    }
  }, []);

  const emptyFilePicker = () => {
    if (filePicker.current) filePicker.current.value = '';
  };

  /**
   * Busy, empty the line, run, reload the list; a failure (the reload's too) goes on the line.
   * Resolves to whether it succeeded.
   */
  const runOperation = useCallback(
    async (busy: string, setLine: (text: string) => void, fallback: string, work: () => Promise<void>) => {
      setExtensionBusy(busy);
      setLine('');
      try {
        await work();
        await loadExtensions();
        return true;
      } catch (failure) {
        setLine(failureText(failure, fallback));
        return false;
      } finally {
        setExtensionBusy(null);
      }
    },
    [loadExtensions],
  );

  const setExtensionEnabled = (id: string, enabled: boolean) =>
    runOperation(id, setExtensionError, '保存扩展设置失败', () => agent.setExtensionEnabled(id, enabled));

  const approveExtension = async (id: string) => {
    const trusted = await runOperation(id, setExtensionError, '授权扩展失败', async () => {
      await agent.approveExtension(id);
      setTrustTarget(null);
    });
    if (trusted) announce('已信任此版本');
    return trusted;
  };

  // The removal's failure, shown in its confirmation.
  const [removalError, setRemovalError] = useState('');

  /** Resolves to whether the extension was removed. */
  const removeExtension = async (id: string) => {
    const removed = await runOperation(id, setRemovalError, '移除扩展失败', () => agent.removeExtension(id));
    if (removed) announce('已移除扩展');
    return removed;
  };

  /** Opens the extension's folder in the file manager, for reviewing its code before trusting it. */
  const revealExtension = async (id: string) => {
    setExtensionError('');
    try {
      await agent.revealExtension(id);
      announce('已在文件管理器中打开扩展文件夹');
    } catch (failure) {
      setExtensionError(failureText(failure, '无法打开扩展文件夹'));
    }
  };

  const reloadExtensions = async () => {
    if (await runOperation('reload', setExtensionError, '热重载失败', () => agent.reloadExtensions())) {
      announce('扩展已热重载');
    }
  };

  const showPackageFailure = (text: string) => {
    setPackageMessage(text);
    setPackageFailed(text !== '');
  };

  const toggleTrustConfirmation = (id: string) => {
    setExtensionError('');
    setTrustTarget((current) => (current === id ? null : id));
  };

  const inspectPackage = async (file: File | null) => {
    awaitingTrust.current = null;
    setSelectedPackage(file);
    setPackageInspection(null);
    setPackageMessage('');
    setPackageFailed(false);
    if (!file) return;
    if (!packageAcceptable(file)) {
      showPackageFailure(PACKAGE_REFUSED);
      return;
    }
    setExtensionBusy('inspect');
    try {
      setPackageInspection(await agent.inspectPackage(file));
    } catch (failure) {
      showPackageFailure(failureText(failure, '读取扩展包失败'));
    } finally {
      setExtensionBusy(null);
    }
  };

  const cancelPackage = () => {
    setSelectedPackage(null);
    setPackageInspection(null);
    emptyFilePicker();
  };

  /** Resolves to the installed extension's id, or null when nothing was installed. */
  const installPackage = async (): Promise<string | null> => {
    const file = selectedPackage;
    const inspection = packageInspection;
    if (!file || !inspection?.canInstall) return null;
    let installedId: string | null = null;
    let outcome = '';
    const done = await runOperation('install', showPackageFailure, '扩展安装失败', async () => {
      const installed = await agent.installPackage(file, inspection.sha256);
      setSelectedPackage(null);
      setPackageInspection(null);
      emptyFilePicker();
      installedId = installed.id;
      awaitingTrust.current = installed.id;
      outcome = `已安装 ${installed.id} · v${installed.version}，请先审核代码，再点击下方「信任此版本」激活。`;
      setPackageMessage(outcome);
      setPackageFailed(false);
    });
    if (done) announce(outcome);
    return done ? installedId : null;
  };

  return {
    extensionList,
    extensionIssues,
    extensionBusy,
    extensionError,
    trustTarget,
    selectedPackage,
    packageInspection,
    packageMessage,
    packageFailed,
    extensionHelpOpen,
    filePicker,
    loadExtensions,
    setExtensionEnabled,
    approveExtension,
    removeExtension,
    removalError,
    clearRemovalError: () => setRemovalError(''),
    revealExtension,
    reloadExtensions,
    toggleTrustConfirmation,
    closeTrustConfirmation: () => setTrustTarget(null),
    inspectPackage,
    cancelPackage,
    installPackage,
    toggleHelp: () => setExtensionHelpOpen((open) => !open),
  };
}

export type ExtensionsState = ReturnType<typeof useExtensions>;
