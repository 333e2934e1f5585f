// A stand-in for the user's browser and mail program: a desktop entry registered in a
// profile as the default handler of http, https and mailto addresses. GIO starts it for
// every address the app opens, and it writes the address to a file.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const SCHEMES = ['http', 'https', 'mailto'];
const ENTRY = 'zenlark-e2e-recorder.desktop';

/**
 * Registers the recorder in `profile` (from makeProfile); returns { opened() } with the
 * addresses so far. With `follow`, it also acts as a browser that loads each http(s)
 * address and follows its redirects (curl), as a sign-in through a provider needs.
 */
export function registerUrlRecorder(profile, { follow = false } = {}) {
  const log = join(profile.dir, 'opened-urls.txt');
  const script = join(profile.dir, 'record-url.sh');
  const visits = join(profile.dir, 'browser.log');
  const browse = follow
    ? `case "$1" in http*) curl -sS -L --max-redirs 10 -o /dev/null -w '%{http_code} %{url_effective}\\n' "$1" >> '${visits}' 2>&1 ;; esac\n`
    : '';
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n${browse}`);
  chmodSync(script, 0o755);

  const applications = join(profile.XDG_DATA_HOME, 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, ENTRY),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Address recorder',
      `Exec=${script} %u`,
      'NoDisplay=true',
      `MimeType=${SCHEMES.map((s) => `x-scheme-handler/${s};`).join('')}`,
      '',
    ].join('\n'),
  );
  writeFileSync(
    join(profile.XDG_CONFIG_HOME, 'mimeapps.list'),
    ['[Default Applications]', ...SCHEMES.map((s) => `x-scheme-handler/${s}=${ENTRY}`), ''].join('\n'),
  );

  return {
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
    /** "status final-address" for each page the browser loaded to its end. */
    visits: () => (existsSync(visits) ? readFileSync(visits, 'utf8').split('\n').filter(Boolean) : []),
  };
}
