// Icons of the actions, kept apart so the engine's data stays free of React components.
import { FileText, Languages, MessageCircle, Network, Search, Zap } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import type { ActionKey } from './actions';

export const ACTION_ICONS: Readonly<Record<ActionKey, LucideIcon>> = {
  V: FileText,
  S: Zap,
  T: Languages,
  Q: MessageCircle,
  M: Network,
  R: Search,
};

export function actionIcon(key: string): LucideIcon | undefined {
  return (ACTION_ICONS as Partial<Record<string, LucideIcon>>)[key];
}
