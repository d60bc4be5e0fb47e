import { FileArchive, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { type AboutInfo, aboutInfo, saveDiagnostics } from '../bridge/commands';
import { errorText } from '../bridge/bridge';
import { announce } from '../components/Announcer';
import { useDialogFocus } from '../components/useDialogFocus';
import { usePageScrollLock } from '../components/usePageScrollLock';
import './AboutDialog.css';

export const FOLDER_NAMES: Record<string, string> = {
  agent: 'Agent 数据（配对、服务器地址、扩展、日志）',
  'web-data': '界面存储的设置（主题）',
  'web-cache': '网页缓存',
  'window-state': '窗口大小与位置',
};

interface Props {
  /** What the page has of the Agent, for the diagnostics archive. */
  diagnostics(): { status: unknown; extensions: unknown; secrets: string[] };
  onClose(): void;
}

type SaveOutcome = { failed: boolean; text: string } | null;

function useAboutInfo(): { info: AboutInfo | null; error: string } {
  const [info, setInfo] = useState<AboutInfo | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    aboutInfo()
      .then(setInfo)
      .catch((reason: unknown) => setError(errorText(reason)));
  }, []);
  return { info, error };
}

function Facts({ info }: { info: AboutInfo }) {
  const facts = [
    { name: '版本', value: info.version },
    { name: '构建', value: `${info.buildDate} · ${info.commit}` },
    ...info.versions.map((v) => ({ name: v.name, value: v.version })),
  ];
  return (
    <dl className="about-facts">
      {facts.map((f) => (
        <div className="about-fact" key={f.name}>
          <dt>{f.name}</dt>
          <dd lang="en">{f.value}</dd>
        </div>
      ))}
    </dl>
  );
}

function Folders({ folders }: { folders: AboutInfo['folders'] }) {
  return (
    <section className="about-section" aria-labelledby="about-folders-title">
      <h3 id="about-folders-title">数据位置</h3>
      <dl className="about-folders">
        {folders.map((f) => (
          <div className="about-folder" key={f.what}>
            <dt>{FOLDER_NAMES[f.what] ?? f.what}</dt>
            <dd>
              <code>{f.path}</code>
            </dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

function Licences({ licences }: { licences: AboutInfo['licences'] }) {
  return (
    <section className="about-section" aria-labelledby="about-licences-title">
      <h3 id="about-licences-title">许可</h3>
      <p className="about-notice">{licences.notice}</p>
      <table className="about-components">
        <thead>
          <tr>
            <th scope="col">组件</th>
            <th scope="col">版本</th>
            <th scope="col">许可</th>
            <th scope="col">位于</th>
          </tr>
        </thead>
        <tbody lang="en">
          {licences.components.map((c) => (
            <tr key={`${c.part} ${c.name}`}>
              <td>{c.name}</td>
              <td>{c.version}</td>
              <td>{c.licence}</td>
              <td>{c.part}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {Object.entries(licences.texts).map(([id, text]) => (
        <details className="about-licence" key={id}>
          <summary>{`${id} 许可全文`}</summary>
          <pre lang="en">{text}</pre>
        </details>
      ))}
    </section>
  );
}

function SaveDiagnostics({ diagnostics }: Pick<Props, 'diagnostics'>) {
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<SaveOutcome>(null);
  const save = async () => {
    setBusy(true);
    setOutcome(null);
    try {
      const { status, extensions, secrets } = diagnostics();
      const path = await saveDiagnostics(status, extensions, secrets);
      if (path !== null) {
        const text = `已保存诊断信息：${path}`;
        setOutcome({ failed: false, text });
        announce(text);
      }
    } catch (reason) {
      setOutcome({ failed: true, text: `保存诊断信息失败：${errorText(reason)}` });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="about-diagnostics">
      <button type="button" className="compact-action" disabled={busy} onClick={() => void save()}>
        <FileArchive size={15} />
        保存诊断信息…
      </button>
      <p className="about-diagnostics-hint">版本、系统与桌面、最近 2000 行日志、Agent 状态、设置与扩展列表；密钥、配对码、令牌和密码已隐藏。</p>
      {outcome && (
        <p className={outcome.failed ? 'about-outcome about-outcome-failed' : 'about-outcome'} role={outcome.failed ? 'alert' : undefined}>
          {outcome.text}
        </p>
      )}
    </div>
  );
}

/** The About view: what the user runs, where it keeps their data, its licences, and the support archive. */
export function AboutDialog({ diagnostics, onClose }: Props) {
  const dialog = useRef<HTMLElement>(null);
  const { info, error } = useAboutInfo();
  usePageScrollLock(true);
  useDialogFocus(dialog, true, { inertPage: true });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  return createPortal(
    <div
      className="about-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <section className="about-dialog" role="dialog" aria-modal="true" aria-labelledby="about-title" tabIndex={-1} ref={dialog}>
        <header className="about-header">
          <h2 id="about-title">
            关于 <span lang="en">Brindlewood Console</span>
          </h2>
          <button type="button" className="icon-action" aria-label="关闭关于" title="关闭" onClick={onClose}>
            <X size={17} />
          </button>
        </header>
        <div className="about-body">
          {error && (
            <p className="about-outcome about-outcome-failed" role="alert">
              {`无法读取版本信息：${error}`}
            </p>
          )}
          {info && (
            <>
              <Facts info={info} />
              <SaveDiagnostics diagnostics={diagnostics} />
              <Folders folders={info.folders} />
              <Licences licences={info.licences} />
            </>
          )}
        </div>
      </section>
    </div>,
    document.body,
  );
}
