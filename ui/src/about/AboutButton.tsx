import { Info } from 'lucide-react';

export function AboutButton({ onOpen }: { onOpen(): void }) {
  return (
    <button type="button" className="about-button" title="关于" aria-label="关于 Brindlewood Console" onClick={onOpen}>
      <Info size={17} />
    </button>
  );
}
