// Saving a history entry's screenshot as a file through the web view's own downloads.

const PNG_BASE64_SIGNATURE = 'iVBORw0KGgo';
const SLUG_LENGTH = 40;
// The download reads the blob after the click returns, so its address has to outlive it.
const REVOKE_AFTER_MS = 60_000;

interface ImageKind {
  type: 'image/png' | 'image/jpeg';
  extension: 'png' | 'jpg';
}

export function imageKind(base64: string): ImageKind {
  return base64.startsWith(PNG_BASE64_SIGNATURE)
    ? { type: 'image/png', extension: 'png' }
    : { type: 'image/jpeg', extension: 'jpg' };
}

/** Lower-case, runs of anything but letters and digits (any script) as "-", 40 UTF-16 units. */
export function slugify(title: string): string {
  const slug = title
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '');
  let kept = slug.slice(0, SLUG_LENGTH);
  // Never end on half of a surrogate pair.
  if (/[\uD800-\uDBFF]$/.test(kept)) kept = kept.slice(0, -1);
  return kept || 'screenshot';
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** "tolva-<slug>-YYYYMMDD.<png|jpg>", dated by the download, not by the session. */
export function screenshotFileName(title: string, now: Date | number, base64: string): string {
  const day = new Date(now);
  const stamp = `${day.getFullYear()}${twoDigits(day.getMonth() + 1)}${twoDigits(day.getDate())}`;
  return `tolva-${slugify(title)}-${stamp}.${imageKind(base64).extension}`;
}

function decodeBase64(base64: string): Uint8Array<ArrayBuffer> {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Offers the decoded image as a download named `fileName`. Throws on text that is not base64. */
export function saveScreenshot(base64: string, fileName: string): void {
  const blob = new Blob([decodeBase64(base64)], { type: imageKind(base64).type });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.append(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
  }
}
