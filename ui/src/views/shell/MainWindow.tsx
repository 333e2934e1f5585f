import { useState } from 'react';
import { readSettings } from '../../account/settings';
import { MainView, type MainViewProps } from './MainView';
import { KeyRouterProvider } from './KeyRouterContext';
import { WelcomeDialog } from '../onboarding/WelcomeDialog';
import { ResizeGrips } from './ResizeGrips';

/** Everything the main window draws: its view, the welcome dialog and the resize grips. */
export function MainWindow(props: MainViewProps) {
  // The welcome dialog shows the shortcut stored when the window was first drawn.
  const [welcomeHotkey] = useState(() => readSettings().hotkey);
  return (
    <KeyRouterProvider>
      <MainView {...props} />
      <WelcomeDialog hotkey={welcomeHotkey} />
      <ResizeGrips />
    </KeyRouterProvider>
  );
}
