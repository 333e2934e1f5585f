/** Loads the window's page again from the start (start-up loads included). */
export function reloadPage(): void {
  window.location.reload();
}
