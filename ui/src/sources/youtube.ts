// Which addresses are YouTube videos: only the five hosts that serve watch pages and short
// links, compared exactly (other sub-domains are ordinary pages).

export const YOUTUBE_HOSTS: readonly string[] = [
  'youtube.com',
  'www.youtube.com',
  'm.youtube.com',
  'music.youtube.com',
  'youtu.be',
];

/** True when the address parses and its (lower-cased) host is one of the five. */
export function isYouTubeAddress(address: string): boolean {
  let host: string;
  try {
    host = new URL(address).hostname;
  } catch {
    return false;
  }
  return YOUTUBE_HOSTS.includes(host);
}
