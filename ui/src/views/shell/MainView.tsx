import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { resolveAnthropicAccess } from '../../account/access';
import { applyHotkey } from '../../account/hotkey';
import { readSettings } from '../../account/settings';
import { invoke } from '../../bridge';
import { createSessionController, type SessionController } from '../../engine/session/controller';
import { ChatView } from '../chat/ChatView';
import { HistoryPanel } from '../history/HistoryPanel';
import { GuideDialog } from '../onboarding/GuideDialog';
import { SettingsPanel } from '../settings/SettingsPanel';
import './shell.css';
import { useKeyLayer } from './KeyRouterContext';
import { KEY_ORDER } from './keyRouter';
import { handleMainKey } from './mainKeys';
import { ShellContext, type ShellOps } from './ShellContext';
import { TitleBar } from './TitleBar';
import { useCopiedMark } from './useCopiedMark';
import { useHostEvent } from './useHostEvent';
import { useLatest } from './useLatest';
import { useShortcutSuspension } from './useShortcutSuspension';
import { SignInScreen } from '../signin/SignInScreen';

export interface MainViewProps {
  /** Builds the session controller once, with the shell's operations. */
  connectSession?: (shell: ShellOps) => SessionController;
}

/**
 * The main window's view: the sign-in screen while the AI mode is "none", else the title
 * bar over the working view; the panels over either; the window-wide keys, the shortcut's
 * suspension while typing and the host's events for as long as the page lives.
 */
function connectController(shell: ShellOps): SessionController {
  return createSessionController({ shell });
}

/** Starts a capture (the host hides this window); a failure goes to `onError`. */
function captureScreen(onError: (error: unknown) => void): void {
  invoke('show_overlay').catch(onError);
}

export function MainView({ connectSession = connectController }: MainViewProps) {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [guideOpen, setGuideOpen] = useState(false);
  const [shortcut, setShortcut] = useState(() => readSettings().hotkey);
  const [, setViewTick] = useState(0);
  const [copied, markCopied] = useCopiedMark();

  const connected = useRef<SessionController | null>(null);
  // The AI mode may have changed: redraw, and let a session that could not be saved
  // without access try again.
  const refresh = useCallback((): void => {
    setViewTick((tick) => tick + 1);
    connected.current?.onAccessChanged();
  }, []);

  const ops = useMemo<ShellOps>(
    () => ({
      refresh,
      markCopied,
      openSettings: () => setSettingsOpen(true),
      openHistory: () => setHistoryOpen(true),
      openGuide: () => setGuideOpen(true),
      closeSettings: () => {
        setSettingsOpen(false);
        setShortcut(readSettings().hotkey);
        refresh();
      },
      closeHistory: () => setHistoryOpen(false),
      closeGuide: () => setGuideOpen(false),
    }),
    [refresh, markCopied],
  );

  const [session] = useState(() => connectSession(ops));
  connected.current = session;
  const sessionRef = useLatest(session);

  // The host always holds the stored shortcut, whichever view is shown.
  useEffect(() => {
    applyHotkey(readSettings().hotkey).catch((e: unknown) =>
      console.error('[Tolva] applyHotkey on mount failed:', e),
    );
  }, []);

  useShortcutSuspension();

  useHostEvent('image-captured', (payload) =>
    sessionRef.current.startNewCapture(typeof payload === 'string' ? payload : null),
  );
  // A capture the shortcut, the tray or the desktop started, and that could not open.
  useHostEvent('capture-failed', (payload) => {
    if (typeof payload === 'string') sessionRef.current.reportError(payload);
  });
  useHostEvent('open-settings', () => setSettingsOpen(true));

  useEffect(() => {
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, [refresh]);

  useKeyLayer(KEY_ORDER.main, (e) => handleMainKey(e, sessionRef.current));

  const capture = (): void => captureScreen((e) => sessionRef.current.reportError(e));
  const signedOut = resolveAnthropicAccess().mode === 'none';

  return (
    <ShellContext.Provider value={ops}>
      <div className="main-view" data-testid="main-view">
        {signedOut ? (
          <SignInScreen onSignedIn={refresh} onUseOwnKey={ops.openSettings} />
        ) : (
          <>
            <TitleBar
              shortcut={shortcut}
              copied={copied}
              onCapture={capture}
              onHistory={ops.openHistory}
              onGuide={ops.openGuide}
              onSettings={ops.openSettings}
            />
            <ChatView controller={session} shortcut={shortcut} onCapture={capture} />
          </>
        )}
        {historyOpen && <HistoryPanel onClose={ops.closeHistory} onRestore={(record) => session.restoreSession(record)} />}
        {settingsOpen && <SettingsPanel onClose={ops.closeSettings} />}
        {guideOpen && <GuideDialog onClose={ops.closeGuide} />}
      </div>
    </ShellContext.Provider>
  );
}
