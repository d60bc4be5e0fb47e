import { useCallback, useEffect, useState } from 'react';
import { applyContrast, onSystemContrastChange, readChosenContrast, storeChosenContrast, systemWantsMoreContrast } from './contrast';

/** The user's choice of more contrast, and whether the system asks for it anyway. */
export function useContrast() {
  const [chosen, setChosen] = useState<boolean>(readChosenContrast);
  const [system, setSystem] = useState<boolean>(systemWantsMoreContrast);

  useEffect(
    () =>
      onSystemContrastChange(() => {
        setSystem(systemWantsMoreContrast());
        applyContrast();
      }),
    [],
  );
  useEffect(() => {
    storeChosenContrast(chosen);
    applyContrast();
  }, [chosen]);

  const toggleContrast = useCallback(() => setChosen((more) => !more), []);
  return { chosen, system, toggleContrast };
}
