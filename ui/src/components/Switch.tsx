interface Props {
  checked: boolean;
  label: string;
  disabled?: boolean;
  onToggle(): void;
}

/** A pill switch; `aria-checked` carries its state for assistive technology. */
export function Switch({ checked, label, disabled, onToggle }: Props) {
  return (
    <button
      type="button"
      role="switch"
      className={'switch' + (checked ? ' switch-on' : '')}
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={onToggle}
    >
      <span className="switch-knob" aria-hidden="true" />
    </button>
  );
}
