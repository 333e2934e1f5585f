// Where the history panel, the settings panel and the two dialogs go. Their frames,
// open/close state and key ranks are final; their contents come with their own views.

import { KEY_ORDER } from './keyRouter';
import { Dialog, SidePanel } from './frames';

interface SlotProps {
  onClose(): void;
}

/** Escape closes it and goes no further (a running request keeps running). */
export function HistorySlot({ onClose }: SlotProps) {
  return <SidePanel title="History" onClose={onClose} keyOrder={KEY_ORDER.history} consumeEscape />;
}

/** Escape closes it and still reaches the main window (which cancels a running request). */
export function SettingsSlot({ onClose }: SlotProps) {
  return <SidePanel title="Settings" onClose={onClose} keyOrder={KEY_ORDER.settings} consumeEscape={false} />;
}

/** "What Zenlark does": Escape closes only the guide. */
export function GuideSlot({ onClose }: SlotProps) {
  return <Dialog title="What Zenlark does" onClose={onClose} keyOrder={KEY_ORDER.guide} consumeEscape />;
}

/**
 * The welcome dialog's place, above the main window's view. It shows itself on a first
 * start; until the onboarding view exists nothing is drawn here.
 */
export function WelcomeSlot(_props: { hotkey: string }) {
  return null;
}
