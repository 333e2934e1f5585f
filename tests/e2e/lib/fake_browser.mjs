// A stand-in for the desktop's default web browser, registered in a test profile the way
// a real one is: a desktop file plus mimeapps.list defaults for http and https. Each
// launch appends its arguments, one per line, to a log the test reads.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** Registers the fake in `profile` (from makeProfile); returns how to read its launches. */
export function installFakeBrowser(profile) {
  const log = join(profile.dir, 'fakebrowser-launches.txt');
  const recorder = join(profile.dir, 'fakebrowser.sh');
  writeFileSync(recorder, `#!/bin/sh\nfor arg in "$@"; do printf '%s\\n' "$arg" >> '${log}'; done\n`);
  chmodSync(recorder, 0o755);

  const applications = join(profile.XDG_DATA_HOME, 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, 'fakebrowser.desktop'),
    `[Desktop Entry]
Type=Application
Name=Fake Browser
Exec="${recorder}" %u
NoDisplay=true
MimeType=x-scheme-handler/http;x-scheme-handler/https;
`,
  );
  writeFileSync(
    join(profile.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]
x-scheme-handler/http=fakebrowser.desktop
x-scheme-handler/https=fakebrowser.desktop
`,
  );

  return {
    /** Every address the fake was started with so far, oldest first. */
    launches: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((line) => line !== '') : []),
  };
}
