// The account server the user may choose in the settings. The host checks the address
// by the same rules before it stores it; checking here too lets the panel refuse it
// before anything is saved.

import { config, invoke } from '../bridge';

export type AccountServerCheck = { ok: true; address: string } | { ok: false; message: string };

const MAX_LENGTH = 2048;

const PLAIN_HTTP =
  'Plain http:// is only for a server on this computer (127.0.0.1, [::1] or localhost); use https:// for any other server.';
const BAD_NAME = "The account server's name can only hold letters, digits, hyphens and dots.";
const BAD_ADDRESS = "The account server's name is not a valid address.";
const BAD_PORT = "The account server's port must be a number from 1 to 65535.";

const refuse = (message: string): AccountServerCheck => ({ ok: false, message });

function isHostName(name: string): boolean {
  return /^[A-Za-z0-9][A-Za-z0-9.-]*$/.test(name) && !name.includes('..');
}

function isIPv6(text: string): boolean {
  if (!text.includes(':') || !/^[0-9A-Fa-f:.]+$/.test(text)) return false;
  try {
    new URL(`https://[${text}]/`);
    return true;
  } catch {
    return false;
  }
}

function isLoopback(host: string, bracketed: boolean): boolean {
  if (bracketed) return new URL(`https://[${host}]/`).hostname === '[::1]';
  if (host.toLowerCase() === 'localhost') return true;
  const octets = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  return octets !== null && octets.slice(1).every((o) => Number(o) <= 255) && Number(octets[1]) === 127;
}

/**
 * The address as the host stores it: "" for an empty text (the build's default),
 * otherwise scheme and authority lower-cased, without a trailing "/"; or the sentence
 * that says why it is refused.
 */
export function normalizeAccountServer(typed: string): AccountServerCheck {
  const text = typed.trim();
  if (text === '') return { ok: true, address: '' };
  if (text.length > MAX_LENGTH) return refuse("The account server's address is too long.");
  const schemeEnd = text.indexOf('://');
  if (schemeEnd < 0) return refuse("Enter the account server's whole address, starting with https://.");
  const scheme = text.slice(0, schemeEnd).toLowerCase();
  if (scheme !== 'https' && scheme !== 'http') return refuse("The account server's address must start with https://.");
  let rest = text.slice(schemeEnd + 3);
  if (rest.endsWith('/')) rest = rest.slice(0, -1);
  const special = rest.search(/[/?#]/);
  if (special >= 0) {
    return rest[special] === '/'
      ? refuse("The account server's address can't have a path: give only https:// and the server's name.")
      : refuse("The account server's address can't have a query or a fragment.");
  }
  if (rest.includes('@')) return refuse("The account server's address can't contain a user name or password.");
  if (rest === '') return refuse(`The account server's address needs a server name after ${scheme}://.`);

  let host: string;
  let port: string | null = null;
  const bracketed = rest.startsWith('[');
  if (bracketed) {
    const close = rest.indexOf(']');
    if (close < 0) return refuse(BAD_ADDRESS);
    host = rest.slice(1, close);
    const after = rest.slice(close + 1);
    if (after !== '') {
      if (!after.startsWith(':')) return refuse(BAD_ADDRESS);
      port = after.slice(1);
      if (port === '') return refuse(BAD_PORT);
    }
    if (!isIPv6(host)) return refuse(BAD_ADDRESS);
  } else {
    const colon = rest.indexOf(':');
    host = colon < 0 ? rest : rest.slice(0, colon);
    if (colon >= 0) {
      port = rest.slice(colon + 1);
      if (port === '') return refuse(BAD_PORT);
    }
    if (!isHostName(host)) return refuse(BAD_NAME);
  }
  if (port !== null) {
    const number = /^\d{1,5}$/.test(port) ? Number(port) : 0;
    if (number < 1 || number > 65535) return refuse(BAD_PORT);
  }
  if (scheme === 'http' && !isLoopback(host, bracketed)) return refuse(PLAIN_HTTP);
  return { ok: true, address: `${scheme}://${rest.toLowerCase()}` };
}

/** The address the user saved, "" when none. */
export function savedAccountServer(): string {
  return config().accountServerSaved;
}

/** The build's own account server: what an empty field stands for. */
export function defaultAccountServer(): string {
  return config().accountServerDefault;
}

/**
 * Stores an address already checked with normalizeAccountServer. When the server in
 * force changes, the host signs the user out of the old one and reloads both windows,
 * so this page does not go on with the old address.
 */
export async function saveAccountServer(address: string): Promise<void> {
  await invoke('set_account_server', { address });
}
