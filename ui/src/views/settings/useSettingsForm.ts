import { useEffect, useRef, useState } from 'react';
import { normalizeAccountServer, savedAccountServer } from '../../account/accountServer';
import { getSettings, resetSettings, type FullSettings } from '../../account/settings';
import { saveForm } from './saveForm';

const SAVED_MARK_MS = 2000;

const RESET_QUESTION = 'Reset all settings to their defaults? Your API keys will be deleted.';

export interface SettingsForm {
  form: FullSettings;
  saved: boolean;
  saving: boolean;
  error: string | null;
  shortcutError: string | null;
  setShortcutError(message: string | null): void;
  /** The account server's field, as typed; it starts as the saved address. */
  accountServer: string;
  /** Why the typed address is refused, after a Save. */
  accountServerError: string | null;
  editAccountServer(text: string): void;
  /** Any edit hides "Saved"; `clearsError` also hides the footer's error line. */
  edit(changes: Partial<FullSettings>, clearsError?: boolean): void;
  save(): Promise<void>;
  reset(): void;
}

/** The panel's working copy of the settings and keys; nothing is written before Save. */
export function useSettingsForm(): SettingsForm {
  const [form, setForm] = useState<FullSettings>(() => getSettings());
  const [saved, setSaved] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [shortcutError, setShortcutError] = useState<string | null>(null);
  const [accountServer, setAccountServer] = useState(savedAccountServer);
  const [accountServerError, setAccountServerError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const hideSaved = (): void => {
    if (savedTimer.current !== null) clearTimeout(savedTimer.current);
    savedTimer.current = null;
    setSaved(false);
  };

  useEffect(
    () => () => {
      if (savedTimer.current !== null) clearTimeout(savedTimer.current);
    },
    [],
  );

  const edit = (changes: Partial<FullSettings>, clearsError = false): void => {
    setForm((current) => ({ ...current, ...changes }));
    hideSaved();
    if (clearsError) setError(null);
  };

  const editAccountServer = (text: string): void => {
    setAccountServer(text);
    setAccountServerError(null);
    hideSaved();
  };

  const save = async (): Promise<void> => {
    setError(null);
    // A refused address stops Save before anything is written.
    const server = normalizeAccountServer(accountServer);
    if (!server.ok) {
      setAccountServerError(server.message);
      return;
    }
    setAccountServerError(null);
    setSaving(true);
    const problem = await saveForm(form, server.address);
    setSaving(false);
    if (problem !== null) {
      setError(problem);
      return;
    }
    hideSaved();
    setSaved(true);
    savedTimer.current = setTimeout(() => {
      savedTimer.current = null;
      setSaved(false);
    }, SAVED_MARK_MS);
  };

  const reset = (): void => {
    if (!window.confirm(RESET_QUESTION)) return;
    setForm(resetSettings());
    hideSaved();
    setError(null);
    setShortcutError(null);
  };

  return {
    form,
    saved,
    saving,
    error,
    shortcutError,
    setShortcutError,
    accountServer,
    accountServerError,
    editAccountServer,
    edit,
    save,
    reset,
  };
}
