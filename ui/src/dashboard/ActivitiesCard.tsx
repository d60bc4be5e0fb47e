import { Activity, FileText } from 'lucide-react';
import type { ActivityEntry } from '../agent/types';
import { isMac } from '../platform';

export function ActivitiesCard({ activities, onOpenLog }: { activities: ActivityEntry[]; onOpenLog(): void }) {
  return (
    <section className="card activities-card" aria-labelledby="activities-title">
      <div className="card-head">
        <h2 className="card-title" id="activities-title">
          <Activity size={18} />
          最近活动
        </h2>
        <button
          type="button"
          className="icon-action"
          title="查看原始日志"
          aria-label="查看原始日志"
          // WebKitGTK exposes a button with a pop-up as a combo box; macOS says "opens a dialog".
          aria-haspopup={isMac ? 'dialog' : undefined}
          onClick={onOpenLog}
        >
          <FileText size={17} />
        </button>
      </div>
      {activities.length > 0 && (
        // Said outright: WebKit takes the list role from a list drawn without markers.
        <ul className="activities" role="list">
          {activities.map((entry, index) => (
            <li className="activity" key={index}>
              <span className="activity-dot" aria-hidden="true" />
              <span className="activity-time muted">{entry.time}</span>
              <span className="activity-text">{entry.text}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
