// A private PulseAudio daemon whose default source is a pipe the test writes speech into.
import { execFile, spawn } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readFileSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { runRootDir } from './app.mjs';

const run = promisify(execFile);

/** The pipe source's format: what `speech()` produces and the app records. */
export const MIC_RATE = 16000;
const BYTES_PER_SECOND = MIC_RATE * 2; // s16le, one channel

let counter = 0;

/**
 * Starts `pulseaudio` under the run's temp root with a null sink and a pipe source
 * "vmic" (s16le, 1 channel, 16 kHz) as the default source.
 * Returns { server, fifo, dir, env, speech(text), feed(bytes), stop() }; pass `env`
 * (PULSE_SERVER) to startApp. The daemon carries the run's marker like every process
 * started here, so run.sh's sweep ends it if `stop` is never reached.
 */
export async function startPulse() {
  const dir = join(runRootDir(), `pulse-${process.pid}-${++counter}`);
  for (const sub of ['home', 'runtime']) mkdirSync(join(dir, sub), { recursive: true, mode: 0o700 });
  const socket = join(dir, 'native');
  const fifo = join(dir, 'mic.fifo');
  const server = `unix:${socket}`;
  const env = { ...process.env, HOME: join(dir, 'home'), XDG_RUNTIME_DIR: join(dir, 'runtime'), PULSE_SERVER: server };

  const logFd = openSync(join(dir, 'pulse.log'), 'a');
  const daemon = spawn(
    'pulseaudio',
    [
      '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no',
      '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      '-L', 'module-null-sink sink_name=vsink',
      '-L', `module-pipe-source source_name=vmic file=${fifo} format=s16le rate=${MIC_RATE} channels=1`,
    ],
    { env, stdio: ['ignore', logFd, logFd] },
  );
  closeSync(logFd);

  const stop = async () => {
    if (daemon.exitCode !== null || daemon.signalCode !== null) return;
    const exited = new Promise((r) => daemon.once('exit', r));
    daemon.kill('SIGTERM');
    await Promise.race([exited, sleep(3000)]);
    if (daemon.exitCode === null && daemon.signalCode === null) daemon.kill('SIGKILL');
  };

  try {
    const deadline = Date.now() + 10000;
    for (;;) {
      if (daemon.exitCode !== null) throw new Error(`pulseaudio exited with ${daemon.exitCode}`);
      try {
        await run('pactl', ['info'], { env });
        break;
      } catch (e) {
        if (Date.now() > deadline) throw new Error(`pulseaudio did not answer: ${e.message}`);
        await sleep(50);
      }
    }
    await run('pactl', ['set-default-source', 'vmic'], { env });
  } catch (e) {
    await stop();
    e.message += `\n--- pulse log ---\n${readFileSync(join(dir, 'pulse.log'), 'utf8').slice(-3000)}`;
    throw e;
  }

  return {
    server,
    fifo,
    dir,
    env: { PULSE_SERVER: server },

    /** espeak-ng saying `text`, as raw samples in the pipe source's format. */
    async speech(text) {
      const wav = join(dir, `say-${++counter}.wav`);
      const raw = `${wav}.raw`;
      await run('espeak-ng', ['-w', wav, text]);
      await run('sox', [wav, '-t', 'raw', '-r', String(MIC_RATE), '-e', 'signed', '-b', '16', '-c', '1', raw]);
      return readFileSync(raw);
    },

    /**
     * Writes `bytes` into the pipe at about real time (the pipe source hands a burst on
     * at once and makes no silence of its own). Resolves when all is written.
     */
    async feed(bytes) {
      const handle = await open(fifo, 'w');
      try {
        const chunk = BYTES_PER_SECOND / 20;
        for (let at = 0; at < bytes.length; at += chunk) {
          await handle.write(bytes.subarray(at, Math.min(at + chunk, bytes.length)));
          await sleep(50);
        }
      } finally {
        await handle.close();
      }
    },

    stop,
  };
}
