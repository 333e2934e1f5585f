import type { ActionKey } from '../engine/actions';

export interface ConversationTurn {
  role: 'user' | 'assistant';
  text: string;
}

/** One stored session, kept whole under its `id`. */
export interface ConversationRecord {
  id: string;
  createdAt: number;
  /** Set by the store on every save. */
  updatedAt: number;
  title: string;
  /** Bare base64 of the capture (no data-address prefix); null for link sessions. */
  image: string | null;
  /** "data:image/jpeg;base64,…" thumbnail of `image`, or null. */
  preview: string | null;
  url: string | null;
  thread: ConversationTurn[];
  commandKey: ActionKey | null;
}

/** What a caller saves: everything but `updatedAt`; `createdAt`, `preview`, `commandKey` optional. */
export type ConversationInput = Omit<
  ConversationRecord,
  'updatedAt' | 'createdAt' | 'preview' | 'commandKey'
> & {
  createdAt?: number;
  preview?: string | null;
  commandKey?: ActionKey | null;
};

export interface ConversationSummary {
  id: string;
  createdAt: number;
  updatedAt: number;
  title: string;
  preview: string | null;
  url: string | null;
  hasImage: boolean;
  turnCount: number;
  commandKey: ActionKey | null;
}
