import { FolderOpen, PackagePlus, Puzzle, RefreshCw, ShieldCheck, Trash2, TriangleAlert, Upload } from 'lucide-react';
import { Fragment, useEffect, useRef, useState } from 'react';
import type { ExtensionEntry } from '../agent/types';
import { Switch } from '../components/Switch';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { MixedText } from '../components/MixedText';
import { useFocusAfterRender } from '../components/useFocusAfterRender';
import { countLine, displayText, operationTagText, shownName, stateTagText, versionText } from './displayText';
import type { ExtensionsState } from './useExtensions';
import { useAnnouncedAlert } from '../components/Announcer';

const TRUST_WARNING =
  '请先检查此扩展的代码来源。信任后，该版本将在你的系统用户权限下运行， 可以访问本机文件。仅对自己审核过的扩展执行此操作。';
/** An upgrade replaces trusted code with code nobody has reviewed yet. */
export const UPGRADE_NOTE = '升级后，新版本的工具在你审核并重新信任之前不会提供给服务器。';
const HELP_NOTE =
  '安装位置：~/.brindlewood-console/extensions/。ZIP 会检查平台、架构、同名扩展及版本； 新代码需独立审核与信任。扩展热加载通常在 1–2 秒内生效，无需重启 Agent。 MCP 服务端还有独立的工具授权开关；未开启的新工具无法被远程调用。';

/** Where the focus goes once a control it was on has gone away. */
interface Focus {
  after(...finders: (() => HTMLElement | null | undefined)[]): void;
  card: () => HTMLElement | null;
}

const tileOf = (focus: Focus, id: string) =>
  [...(focus.card()?.querySelectorAll<HTMLElement>('.extension-tile') ?? [])].find((tile) => tile.dataset.id === id);
const installButton = (focus: Focus) => focus.card()?.querySelector<HTMLElement>('.extension-install');

interface PartProps {
  state: ExtensionsState;
  focus: Focus;
  /** The Agent's service is known to be out: nothing can be sent. */
  serviceOut?: boolean;
}

function PackagePreview({ state, focus, serviceOut }: PartProps) {
  const { selectedPackage, packageInspection: inspection, extensionBusy } = state;
  if (!selectedPackage) return null;
  return (
    <div className="extension-zip-preview">
      <div className="zip-name">
        <Upload size={16} />
        <strong>{selectedPackage.name}</strong>
      </div>
      {extensionBusy === 'inspect' ? (
        <p className="zip-line muted">正在检查扩展包…</p>
      ) : inspection ? (
        <>
          <div className="zip-summary">
            <span className="zip-title">
              <strong>
                <bdi>
                  <MixedText text={shownName(inspection.title)} />
                </bdi>
              </strong>{' '}
              <small className="muted">v{inspection.version}</small>
            </span>
            <span className={'tag ' + (inspection.canInstall ? 'tag-good' : 'tag-bad')}>
              {operationTagText(inspection)}
            </span>
          </div>
          <p className="zip-line muted">
            {'支持：' +
              (inspection.platforms ?? []).join(' / ') +
              ' · 架构：' +
              (inspection.architectures ?? []).join(' / ') +
              ' · ' +
              '当前：' +
              inspection.currentPlatform +
              '/' +
              inspection.currentArch}
          </p>
          <p className="zip-line muted">
            工具：
            {(inspection.tools ?? []).map((tool, index) => (
              <Fragment key={index}>
                {index > 0 && '、'}
                <bdi>{shownName(tool)}</bdi>
              </Fragment>
            ))}
          </p>
          {/* Read last, just before the confirmation it is about. */}
          {inspection.operation === 'upgrade' && <p className="zip-line upgrade-note">{UPGRADE_NOTE}</p>}
          <div className="zip-buttons">
            <button
              type="button"
              className="compact-action"
              onClick={() => {
                state.cancelPackage();
                focus.after(() => installButton(focus));
              }}
            >
              取消
            </button>
            <button
              type="button"
              className="compact-action accent-action"
              disabled={!inspection.canInstall || extensionBusy !== null || serviceOut}
              onClick={async () => {
                const installed = await state.installPackage();
                // Installed: the new tile's trust button is the next step; else back to 安装 ZIP.
                focus.after(
                  () => (installed ? tileOf(focus, installed)?.querySelector<HTMLElement>('.trust-action') : null),
                  () => focus.card()?.querySelector<HTMLElement>('.extension-zip-preview .accent-action'),
                  () => installButton(focus),
                );
              }}
            >
              {'确认' + (inspection.operation === 'upgrade' ? '升级' : '安装')}
            </button>
          </div>
        </>
      ) : null}
    </div>
  );
}

function TrustConfirmation({ entry, title, state, focus, serviceOut }: PartProps & { entry: ExtensionEntry; title: string }) {
  const trustButton = () => tileOf(focus, entry.id)?.querySelector<HTMLElement>('.trust-action');
  const busy = state.extensionBusy !== null;
  return (
    <div className="trust-confirmation" role="group" aria-label={`信任 ${title} 当前版本`}>
      <p className="trust-warning">
        <TriangleAlert size={16} className="danger-icon" />
        <span>{TRUST_WARNING}</span>
      </p>
      <p className="trust-source mono">{`本地源码：~/.brindlewood-console/extensions/${entry.id}/`}</p>
      <div className="trust-buttons">
        <button
          type="button"
          className="compact-action reveal-action"
          disabled={serviceOut}
          onClick={() => state.revealExtension(entry.id)}
        >
          <FolderOpen size={15} />
          在文件管理器中打开
        </button>
        <button
          type="button"
          className="compact-action"
          disabled={busy}
          onClick={() => {
            state.closeTrustConfirmation();
            focus.after(trustButton);
          }}
        >
          取消
        </button>
        <button
          type="button"
          className="compact-action accent-action"
          disabled={busy || serviceOut}
          onClick={async () => {
            await state.approveExtension(entry.id);
            // Trusted: the switch is next; refused: the confirmation stays, with its button.
            focus.after(
              () => tileOf(focus, entry.id)?.querySelector<HTMLElement>('[role="switch"]:not(:disabled)'),
              () => tileOf(focus, entry.id)?.querySelector<HTMLElement>('.trust-confirmation .accent-action'),
              trustButton,
            );
          }}
        >
          {state.extensionBusy === entry.id ? '正在信任…' : '确认信任此版本'}
        </button>
      </div>
    </div>
  );
}

/**
 * The description, cut after two lines; when it is cut, a button shows the rest (measured in the
 * laid-out page, where the cut happens).
 */
function Description({ text, id }: { text: string; id: string }) {
  const element = useRef<HTMLParagraphElement>(null);
  const [clamped, setClamped] = useState(false);
  const [expanded, setExpanded] = useState(false);
  useEffect(() => {
    const paragraph = element.current;
    if (!paragraph || typeof ResizeObserver === 'undefined') return;
    const measure = () => setClamped(paragraph.scrollHeight > paragraph.clientHeight + 1);
    const observer = new ResizeObserver(measure);
    observer.observe(paragraph);
    return () => observer.disconnect();
  }, [text]);
  return (
    <>
      <p
        className={'extension-description muted' + (expanded ? ' extension-description-open' : '')}
        id={id}
        ref={element}
      >
        {text}
      </p>
      {(clamped || expanded) && (
        <button
          type="button"
          className="help-toggle description-toggle"
          aria-expanded={expanded}
          aria-controls={id}
          onClick={() => setExpanded((open) => !open)}
        >
          {expanded ? '收起说明' : '展开说明'}
        </button>
      )}
    </>
  );
}

function RemovalDialog({ entry, title, state, onClose }: { entry: ExtensionEntry; title: string; state: ExtensionsState; onClose(): void }) {
  const removing = state.extensionBusy === entry.id;
  const actions = (
    <>
      <button type="button" className="compact-action" disabled={removing} onClick={onClose}>
        取消
      </button>
      <button
        type="button"
        className="compact-action danger-action"
        disabled={removing}
        onClick={async () => {
          if (await state.removeExtension(entry.id)) onClose();
        }}
      >
        {removing ? '正在移除…' : '移除'}
      </button>
    </>
  );
  return (
    <ConfirmDialog title="移除扩展" busy={removing} actions={actions} onClose={onClose}>
      <p>
        移除 <bdi>{title}</bdi> {versionText(entry.version)}？
      </p>
      <p className="muted">
        Agent 将停止使用它，并删除它的文件夹
        <code className="mono">{` ~/.brindlewood-console/extensions/${entry.id}/ `}</code>
        和信任记录。以后再用需要重新安装并重新信任。
      </p>
      {state.removalError && (
        <p className="error-line" role="alert">
          {state.removalError}
        </p>
      )}
    </ConfirmDialog>
  );
}

function ExtensionTile({ entry, state, focus, serviceOut }: PartProps & { entry: ExtensionEntry }) {
  const [confirmingRemoval, setConfirmingRemoval] = useState(false);
  const { title, description } = displayText(entry);
  const busy = state.extensionBusy !== null || serviceOut;
  const tools = entry.tools ?? [];
  return (
    <li className="extension-tile" data-id={entry.id}>
      <div className="extension-logo" aria-hidden="true">
        <Puzzle size={18} />
      </div>
      <div className="extension-body">
        <div className="extension-title-row">
          <strong className="extension-title" dir="auto">
            <MixedText text={title} />
          </strong>
          <span className="extension-version muted">{versionText(entry.version)}</span>
          <span className={'tag ' + (entry.approved ? 'tag-good' : 'tag-bad')}>
            {entry.approved ? <ShieldCheck size={13} /> : <TriangleAlert size={13} />}
            {stateTagText(entry)}
          </span>
        </div>
        <div className="extension-tools" role="group" aria-label="扩展工具名">
          <span className="muted">{tools.length} 个工具</span>
          {tools.map((tool, index) => (
            <code className="tool-chip" key={index} dir="auto">
              {shownName(tool.name)}
            </code>
          ))}
        </div>
        <Description text={description} id={`extension-description-${entry.id}`} />
      </div>
      <div className="extension-controls">
        {!entry.approved && (
          <button
            type="button"
            className="compact-action trust-action"
            title="扩展代码运行时拥有当前用户的文件权限，请在审核扩展源码后才批准"
            // Each tile has one: the name says which extension, and keeps the visible words first.
            aria-label={`信任此版本（${title}）`}
            aria-expanded={state.trustTarget === entry.id}
            disabled={busy}
            onClick={() => state.toggleTrustConfirmation(entry.id)}
          >
            信任此版本
          </button>
        )}
        <Switch
          checked={entry.enabled}
          label={`启用扩展 ${title}`}
          disabled={busy || !entry.approved}
          onToggle={() => state.setExtensionEnabled(entry.id, !entry.enabled)}
        />
        {/* The Agent's own extensions cannot be removed. */}
        {entry.builtin === false && (
          <button
            type="button"
            className="compact-action danger-action remove-action"
            aria-label={`移除（${title}）`}
            aria-haspopup="dialog"
            disabled={busy}
            onClick={() => {
              state.clearRemovalError();
              setConfirmingRemoval(true);
            }}
          >
            <Trash2 size={15} />
            移除
          </button>
        )}
      </div>
      {confirmingRemoval && (
        <RemovalDialog
          entry={entry}
          title={title}
          state={state}
          onClose={() => {
            setConfirmingRemoval(false);
            // Removed, the tile is gone with its button: 安装 ZIP is the card's next control.
            focus.after(() => installButton(focus));
          }}
        />
      )}
      {!entry.approved && state.trustTarget === entry.id && (
        <TrustConfirmation entry={entry} title={title} state={state} focus={focus} serviceOut={serviceOut} />
      )}
    </li>
  );
}

export function ExtensionManagerCard({ state, serviceOut }: Omit<PartProps, 'focus'>) {
  const busy = state.extensionBusy !== null || serviceOut;
  useAnnouncedAlert(state.extensionError);
  const card = useRef<HTMLElement>(null);
  const focusAfter = useFocusAfterRender();
  const focus: Focus = { after: focusAfter, card: () => card.current };
  return (
    <section className="card extension-manager-card" aria-labelledby="extension-manager-title" ref={card}>
      <div className="extension-head">
        <div>
          <h2 className="card-title" id="extension-manager-title">
            <Puzzle size={18} />
            扩展管理
          </h2>
          <p className="extension-count muted">{countLine(state.extensionList)}</p>
        </div>
        <div className="extension-head-actions">
          <button
            type="button"
            className="compact-action outline-accent extension-install"
            disabled={busy}
            onClick={() => state.filePicker.current?.click()}
          >
            <PackagePlus size={15} />
            安装 ZIP
          </button>
          <button type="button" className="compact-action" disabled={busy} onClick={state.reloadExtensions}>
            <RefreshCw size={15} />
            热重载
          </button>
        </div>
        <input
          ref={state.filePicker}
          className="visually-hidden"
          type="file"
          accept=".zip,application/zip"
          aria-label="选择扩展 ZIP 安装包"
          // Reached through 安装 ZIP alone: a screen reader should meet one button, not two.
          aria-hidden="true"
          tabIndex={-1}
          onChange={(event) => state.inspectPackage(event.currentTarget.files?.[0] ?? null)}
        />
      </div>
      <PackagePreview state={state} focus={focus} serviceOut={serviceOut} />
      {state.packageMessage && (
        // The installed outcome is spoken through the page's status region; a failure is an alert.
        <p className="package-message" role={state.packageFailed ? 'alert' : undefined}>
          {state.packageMessage}
        </p>
      )}
      {state.extensionList.length ? (
        // Said outright: WebKit takes the list role from a list drawn without markers.
        <ul className="extension-list" role="list">
          {state.extensionList.map((entry) => (
            <ExtensionTile key={entry.id} entry={entry} state={state} focus={focus} serviceOut={serviceOut} />
          ))}
        </ul>
      ) : (
        <p className="extension-empty muted">暂无扩展。可以点击右上角「安装 ZIP」添加。</p>
      )}
      {state.extensionIssues.map((issue, index) => (
        <p className="error-line" key={index}>
          {`${issue.id}: ${issue.error}`}
        </p>
      ))}
      {state.extensionError && (
        <p className="error-line" role="alert">
          {state.extensionError}
        </p>
      )}
      <button type="button" className="help-toggle" aria-expanded={state.extensionHelpOpen} onClick={state.toggleHelp}>
        {(state.extensionHelpOpen ? '收起' : '查看') + '扩展安装与安全说明'}
      </button>
      {state.extensionHelpOpen && <p className="extension-help muted">{HELP_NOTE}</p>}
    </section>
  );
}
