export type RootName = 'overlay' | 'main';

/** Which view a page shows, from its location fragment (`location.hash`, with the "#"). */
export function rootFor(hash: string): RootName {
  return hash.startsWith('#/overlay') ? 'overlay' : 'main';
}
