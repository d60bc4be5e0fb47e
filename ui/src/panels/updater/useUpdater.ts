// The update manager's state and actions. It checks by itself, but downloads and installs only
// after a press, and installs only after the confirmation.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../bridge/bridge';
import { cancelUpdaterRestart, prepareUpdaterRestart } from '../../bridge/commands';
import {
  appVersion,
  processRestart,
  updaterCheck,
  updaterDownload,
  updaterInstall,
  type DownloadEvent,
  type UpdateRecord,
} from '../../bridge/services';
import {
  AVAILABLE_STATUS,
  CHECKING_STATUS,
  CHECK_INTERVAL_MS,
  DOWNLOADING_STATUS,
  FIRST_CHECK_DELAY_MS,
  INITIAL_STATUS,
  INSTALLING_STATUS,
  READY_STATUS,
  UP_TO_DATE_STATUS,
  canStartCheck,
  checkFailedText,
  downloadFailedText,
  installFailedText,
  isBusy,
  type UpdatePhase,
} from './updatePhases';

export function useUpdater() {
  const [updaterOpen, setUpdaterOpen] = useState(false);
  const [installConfirmOpen, setInstallConfirmOpen] = useState(false);
  const [updatePhase, setUpdatePhaseState] = useState<UpdatePhase>('idle');
  const [currentVersionText, setCurrentVersionText] = useState('');
  const [pendingUpdate, setPendingUpdateState] = useState<UpdateRecord | null>(null);
  const [updateStatusText, setUpdateStatusText] = useState(INITIAL_STATUS);
  const [downloadTotal, setDownloadTotal] = useState(0);
  const [downloadReceived, setDownloadReceived] = useState(0);

  // Every action reads and writes these at once, so a timer firing between two renders sees the
  // newest phase and update.
  const phaseNow = useRef<UpdatePhase>('idle');
  const pendingNow = useRef<UpdateRecord | null>(null);
  const confirmShownNow = useRef(false);
  const downloadedBytes = useRef<number | null>(null);

  const setPhase = useCallback((phase: UpdatePhase) => {
    phaseNow.current = phase;
    setUpdatePhaseState(phase);
  }, []);
  const setPending = useCallback((update: UpdateRecord | null) => {
    pendingNow.current = update;
    setPendingUpdateState(update);
  }, []);
  const setConfirmShown = useCallback((shown: boolean) => {
    confirmShownNow.current = shown;
    setInstallConfirmOpen(shown);
  }, []);

  const checkForUpdate = useCallback(
    async (automatic: boolean) => {
      if (!canStartCheck(phaseNow.current)) return;
      setPhase('checking');
      setUpdateStatusText(CHECKING_STATUS);
      try {
        const answer = await updaterCheck();
        // No answer, or an empty one, means that no newer release is offered.
        const update = answer && typeof answer === 'object' && Object.keys(answer).length > 0 ? answer : null;
        setPending(update);
        setPhase(update ? 'available' : 'idle');
        setUpdateStatusText(update ? AVAILABLE_STATUS : UP_TO_DATE_STATUS);
      } catch (failure) {
        setPhase('error');
        setUpdateStatusText(checkFailedText(errorText(failure)));
        if (automatic) console.warn('[bwc updater] automatic check failed', failure);
      }
    },
    [setPhase, setPending],
  );

  const onDownloadEvent = useCallback((event: DownloadEvent) => {
    if (event.event === 'Started') setDownloadTotal(Number(event.data?.contentLength) || 0);
    else if (event.event === 'Progress') setDownloadReceived((received) => received + (Number(event.data?.chunkLength) || 0));
  }, []);

  const downloadUpdate = useCallback(async () => {
    const update = pendingNow.current;
    if (!update || phaseNow.current !== 'available') return;
    setPhase('downloading');
    setDownloadReceived(0);
    setDownloadTotal(0);
    setUpdateStatusText(DOWNLOADING_STATUS);
    try {
      downloadedBytes.current = await updaterDownload(update.rid, onDownloadEvent);
      setPhase('ready');
      setUpdateStatusText(READY_STATUS);
    } catch (failure) {
      setPhase('error');
      setUpdateStatusText(downloadFailedText(errorText(failure)));
    }
  }, [setPhase, onDownloadEvent]);

  const installAndRestart = useCallback(async () => {
    const update = pendingNow.current;
    const bytes = downloadedBytes.current;
    if (!update || bytes === null || phaseNow.current !== 'ready' || !confirmShownNow.current) return;
    setConfirmShown(false);
    setPhase('installing');
    setUpdateStatusText(INSTALLING_STATUS);
    try {
      await updaterInstall(update.rid, bytes);
      await prepareUpdaterRestart();
      await processRestart();
    } catch (failure) {
      // Disarm the quit first, so that a later exit request hides the application again.
      await cancelUpdaterRestart().catch(() => {});
      setPhase('error');
      setUpdateStatusText(installFailedText(errorText(failure)));
    }
  }, [setPhase, setConfirmShown]);

  // First showing: the running version, then automatic checks after 12 s and every 12 h.
  useEffect(() => {
    let live = true;
    appVersion()
      .then((version) => live && setCurrentVersionText(String(version)))
      .catch(() => {});
    const first = setTimeout(() => checkForUpdate(true), FIRST_CHECK_DELAY_MS);
    const every = setInterval(() => checkForUpdate(true), CHECK_INTERVAL_MS);
    return () => {
      live = false;
      clearTimeout(first);
      clearInterval(every);
    };
  }, [checkForUpdate]);

  const openDialog = useCallback(() => setUpdaterOpen(true), []);
  /** Closing is refused while a download or an install runs. */
  const closeDialog = useCallback(() => {
    if (!isBusy(phaseNow.current)) setUpdaterOpen(false);
  }, []);
  const showConfirmation = useCallback(() => {
    if (phaseNow.current === 'ready') setConfirmShown(true);
  }, [setConfirmShown]);
  const hideConfirmation = useCallback(() => setConfirmShown(false), [setConfirmShown]);

  return {
    updaterOpen,
    installConfirmOpen,
    updatePhase,
    currentVersionText,
    pendingUpdate,
    updateStatusText,
    downloadTotal,
    downloadReceived,
    busy: isBusy(updatePhase),
    openDialog,
    closeDialog,
    checkForUpdate,
    downloadUpdate,
    showConfirmation,
    hideConfirmation,
    installAndRestart,
  };
}
