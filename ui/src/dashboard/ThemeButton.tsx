import { Monitor, Moon, Sun } from 'lucide-react';
import { type ThemeMode, themeLabel } from '../theme/theme';

const ICONS = { system: Monitor, light: Sun, dark: Moon };

export function ThemeButton({ mode, onCycle }: { mode: ThemeMode; onCycle(): void }) {
  const Icon = ICONS[mode];
  const label = themeLabel(mode);
  return (
    <button
      type="button"
      className="theme-toggle"
      title={'当前主题：' + label + '，点击切换'}
      aria-label={'切换主题，当前为' + label}
      onClick={onCycle}
    >
      <Icon size={17} />
    </button>
  );
}
