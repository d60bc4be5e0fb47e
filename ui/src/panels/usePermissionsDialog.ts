import { useCallback, useState } from 'react';

/** The permissions dialog is created at the first opening and then only shown and hidden. */
export function usePermissionsDialog() {
  const [permissionsOpen, setPermissionsOpen] = useState(false);
  const [permissionsMounted, setPermissionsMounted] = useState(false);
  const openPermissions = useCallback(() => {
    setPermissionsMounted(true);
    setPermissionsOpen(true);
  }, []);
  const closePermissions = useCallback(() => setPermissionsOpen(false), []);
  return { permissionsOpen, permissionsMounted, openPermissions, closePermissions };
}
