import { TriangleAlert } from 'lucide-react';
import { useEffect, useState } from 'react';
import { startupProblems, type StartupProblem } from '../bridge/commands';
import { useAnnouncedAlert } from '../components/Announcer';

const PREFIX: Record<StartupProblem['what'], string> = {
  'single-instance': '无法确保只运行一个 Brindlewood Console：',
  tray: '无法显示托盘图标：',
};

export const problemText = (problem: StartupProblem) => (PREFIX[problem.what] ?? '') + problem.error;

/**
 * What went wrong at the console's start without ending it (its runtime folder full, say): asked
 * once, since it does not change while the console runs. Nothing when the console cannot say.
 */
export function StartupProblems() {
  const [problems, setProblems] = useState<StartupProblem[]>([]);
  useAnnouncedAlert(problems.map(problemText).join('\n'));
  useEffect(() => {
    startupProblems()
      .then((found) => setProblems(Array.isArray(found) ? found : []))
      .catch(() => {});
  }, []);
  if (problems.length === 0) return null;
  return (
    <section className="service-banner startup-problems">
      <TriangleAlert className="service-banner-icon" size={20} aria-hidden="true" />
      <div className="service-banner-text" role="alert">
        {problems.map((problem) => (
          <p key={problem.what} className="service-banner-message">
            {problemText(problem)}
          </p>
        ))}
      </div>
    </section>
  );
}
