import { describe, expect, it } from 'vitest';
import { normalizeAccountServer } from './accountServer';

// The host refuses and stores addresses by the same rules (its tests hold the same table).
describe('normalizeAccountServer', () => {
  it.each([
    ['', ''],
    ['   ', ''],
    ['https://accounts.example.com', 'https://accounts.example.com'],
    ['  https://Accounts.Example.COM/ ', 'https://accounts.example.com'],
    ['HTTPS://accounts.example.com:8443', 'https://accounts.example.com:8443'],
    ['https://[2001:db8::1]:443/', 'https://[2001:db8::1]:443'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
    ['http://127.10.0.3/', 'http://127.10.0.3'],
    ['http://localhost:3000', 'http://localhost:3000'],
    ['http://LocalHost', 'http://localhost'],
    ['http://[::1]:9000', 'http://[::1]:9000'],
  ])('stores %j as %j', (typed, stored) => {
    expect(normalizeAccountServer(typed)).toEqual({ ok: true, address: stored });
  });

  const plainHttp =
    'Plain http:// is only for a server on this computer (127.0.0.1, [::1] or localhost); use https:// for any other server.';
  const path = "The account server's address can't have a path: give only https:// and the server's name.";
  const query = "The account server's address can't have a query or a fragment.";
  const name = "The account server's name can only hold letters, digits, hyphens and dots.";
  const port = "The account server's port must be a number from 1 to 65535.";
  const address = "The account server's name is not a valid address.";
  it.each([
    ['accounts.example.com', "Enter the account server's whole address, starting with https://."],
    ['ftp://accounts.example.com', "The account server's address must start with https://."],
    ['javascript://alert(1)', "The account server's address must start with https://."],
    ['http://accounts.example.com', plainHttp],
    ['http://192.168.1.10', plainHttp],
    ['http://128.0.0.1', plainHttp],
    ['http://localhost.example.com', plainHttp],
    ['http://[::2]', plainHttp],
    ['https://accounts.example.com/api', path],
    ['https://accounts.example.com//', path],
    ['https://accounts.example.com?x=1', query],
    ['https://accounts.example.com/#top', path],
    ['https://accounts.example.com#top', query],
    ['https://ann:secret@accounts.example.com', "The account server's address can't contain a user name or password."],
    ['https://', "The account server's address needs a server name after https://."],
    ['https://accounts example.com', name],
    ['https://evil.test;script-src', name],
    ['https://a..b', name],
    ['https://accounts.example.com:0', port],
    ['https://accounts.example.com:65536', port],
    ['https://accounts.example.com:', port],
    ['https://accounts.example.com:8o', port],
    ['https://[not-an-address]', address],
    ['https://[::1', address],
    ['https://' + 'a'.repeat(3000), "The account server's address is too long."],
  ])('refuses %j', (typed, message) => {
    expect(normalizeAccountServer(typed)).toEqual({ ok: false, message });
  });
});
