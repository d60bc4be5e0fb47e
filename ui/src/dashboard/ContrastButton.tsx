import { Contrast } from 'lucide-react';

/**
 * 高对比度, beside the theme button: pressed while more contrast is on. While the desktop asks for
 * it, it is on whatever was chosen, and the button says so rather than offer a press that would
 * change nothing.
 */
export function ContrastButton({ chosen, system, onToggle }: { chosen: boolean; system: boolean; onToggle(): void }) {
  const title = system ? '高对比度：桌面已要求开启' : chosen ? '高对比度：已开启，点击关闭' : '高对比度：已关闭，点击开启';
  return (
    <button
      type="button"
      className="contrast-toggle"
      title={title}
      aria-label="高对比度"
      aria-pressed={chosen || system}
      disabled={system}
      onClick={onToggle}
    >
      <Contrast size={17} aria-hidden="true" />
    </button>
  );
}
