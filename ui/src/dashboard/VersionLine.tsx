import { useEffect, useState } from 'react';
import { appVersion } from '../bridge/services';

/** The running version, in a small muted line at the foot of the dashboard. */
export function VersionLine() {
  const [version, setVersion] = useState('');
  useEffect(() => {
    appVersion()
      .then(setVersion)
      .catch(() => {}); // outside the console (a plain browser tab) there is none to show
  }, []);
  if (!version) return null;
  return (
    <footer className="version-line" lang="en">
      {`Brindlewood Console ${version}`}
    </footer>
  );
}
