interface Props {
  checked: boolean;
  label: string;
  disabled?: boolean;
  /** The id of a line that says more about the switch (its last failure). */
  describedBy?: string;
  onToggle(): void;
}

/** A pill switch; `aria-checked` carries its state for assistive technology. */
export function Switch({ checked, label, disabled, describedBy, onToggle }: Props) {
  return (
    <button
      type="button"
      role="switch"
      className={'switch' + (checked ? ' switch-on' : '')}
      aria-checked={checked}
      aria-label={label}
      aria-describedby={describedBy}
      disabled={disabled}
      onClick={onToggle}
    >
      <span className="switch-knob" aria-hidden="true" />
    </button>
  );
}
