import { useEffect, useState } from 'react';
import { takeUnreadableSettingsNotice } from '../../account/settings';
import { getSession, isSignedIn } from '../../account/session';
import { SidePanel } from '../shell/frames';
import { KEY_ORDER } from '../shell/keyRouter';
import { LogoMark } from '../shell/LogoMark';
import { AccountSection } from './AccountSection';
import { ApiKeyFields } from './ApiKeyFields';
import { CaptureSwitch } from './CaptureSwitch';
import { DesktopBindingHint } from './DesktopBindingHint';
import { HotkeyRecorder } from './HotkeyRecorder';
import { LanguageSelect } from './LanguageSelect';
import { Field, Section } from './layout';
import { ModelCards } from './ModelCards';
import { SettingsFooter } from './SettingsFooter';
import { StartupSwitch } from './StartupSwitch';
import { useSettingsForm } from './useSettingsForm';
import './settings.css';

export const UNREADABLE_TEXT = 'Your saved settings could not be read, so the defaults are in use.';

/**
 * Edits a copy of the settings, keys and account server, written only on Save;
 * autostart, Reset and sign-out act at once. Closing (button, backdrop, Escape) drops
 * unsaved edits.
 */
export function SettingsPanel({ onClose }: { onClose(): void }) {
  const settings = useSettingsForm();
  const { form, edit } = settings;
  // The account as it was when the panel opened; a sign-in elsewhere shows next time.
  const [account] = useState(() => (isSignedIn() ? getSession() : null));
  const [unreadable, setUnreadable] = useState(false);
  // Taken in an effect, so a second run (as strict mode makes) finds it told and keeps it shown.
  useEffect(() => {
    if (takeUnreadableSettingsNotice()) setUnreadable(true);
  }, []);

  return (
    <div className="settings-panel">
      <SidePanel
        title="Settings"
        onClose={onClose}
        keyOrder={KEY_ORDER.settings}
        consumeEscape={false}
        closeLabel="Close (Esc)"
        icon={<LogoMark size={20} />}
        footer={
          <SettingsFooter
            error={settings.error}
            saved={settings.saved}
            saving={settings.saving}
            onSave={() => void settings.save()}
            onReset={settings.reset}
          />
        }
      >
        {unreadable && (
          <p className="settings-notice" role="status">
            {UNREADABLE_TEXT}
          </p>
        )}
        <AccountSection
          account={account}
          onSignedOut={onClose}
          server={settings.accountServer}
          serverError={settings.accountServerError}
          onServerChange={settings.editAccountServer}
        />
        <Section title="Response language">
          <Field
            label="The language Zenlark replies in"
            hint="Also the default translation target. You can ask for another language right in your prompt."
          >
            <LanguageSelect value={form.language} onChange={(language) => edit({ language })} />
          </Field>
        </Section>
        <Section title="Model">
          <ModelCards value={form.defaultModel} onChange={(defaultModel) => edit({ defaultModel })} />
        </Section>
        <Section title="Hotkey">
          <HotkeyRecorder
            hotkey={form.hotkey}
            error={settings.shortcutError}
            onError={settings.setShortcutError}
            onRecorded={(hotkey) => edit({ hotkey })}
          />
          <DesktopBindingHint />
        </Section>
        <Section title="Startup">
          <StartupSwitch />
        </Section>
        <Section title="Capture">
          <CaptureSwitch checked={form.autoDetectContent} onChange={(autoDetectContent) => edit({ autoDetectContent })} />
        </Section>
        <Section title="Your API keys · BYOK">
          <ApiKeyFields keys={form} onChange={(name, value) => edit({ [name]: value }, true)} />
        </Section>
      </SidePanel>
    </div>
  );
}
