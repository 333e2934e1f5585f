// Process helpers over /proc: liveness, descendants, memory, orderly kill.
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

function statFields(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name may contain spaces and parentheses; fields follow the last ')'.
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

/** True while `pid` runs; a zombie counts as gone. */
export function isAlive(pid) {
  const fields = statFields(pid);
  return fields !== null && fields[0] !== 'Z';
}

/** All living descendants of `pid` (children first, then theirs). */
export function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const fields = statFields(name);
    if (!fields || fields[0] === 'Z') continue;
    const ppid = Number(fields[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const out = [];
  const queue = [Number(pid)];
  while (queue.length) {
    for (const child of children.get(queue.shift()) ?? []) {
      out.push(child);
      queue.push(child);
    }
  }
  return out;
}

/** Command name (comm) of a process, or null when it is gone. */
export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

/** { pssKb, rssKb } from smaps_rollup, or null when the process is gone. */
export function memoryKb(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  } catch {
    return null;
  }
  const field = (name) => {
    const m = text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : 0;
  };
  return { pssKb: field('Pss'), rssKb: field('Rss') };
}

/** Waits until none of `pids` is alive; false on timeout. */
export async function waitGone(pids, ms) {
  const deadline = Date.now() + ms;
  while (pids.some(isAlive)) {
    if (Date.now() > deadline) return false;
    await sleep(50);
  }
  return true;
}

/**
 * Ends `pid` and every descendant: SIGTERM, then SIGKILL after `graceMs`.
 * Descendants are collected first, since they are reparented once the root dies.
 */
export async function killTree(pid, graceMs = 2000) {
  const pids = [Number(pid), ...descendants(pid)].filter(isAlive);
  const signal = (sig) => {
    for (const p of pids) {
      try {
        process.kill(p, sig);
      } catch {
        // already gone
      }
    }
  };
  signal('SIGTERM');
  if (await waitGone(pids, graceMs)) return;
  signal('SIGKILL');
  if (!(await waitGone(pids, 2000))) {
    throw new Error(`processes survived SIGKILL: ${pids.filter(isAlive).join(' ')}`);
  }
}
