// Drives the real executable in a real window: an Xvfb display of its own, WebKitWebDriver, and
// W3C WebDriver calls over HTTP. Used by window.e2e.test.js and the start-up benchmark.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { programaPara, relojDelHost } from './harness.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `check` (sync or async) until it answers something truthy; throws after `timeoutMs`. */
export async function waitFor(check, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((res) => {
    const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => { clearTimeout(killer); res(); });
    child.kill('SIGTERM');
  });
}

/** An Xvfb display on the first free number from 90 on. */
export async function startXvfb({ width = 1600, height = 1000 } = {}) {
  // Xvfb picks a free display itself and writes its number to fd 3: two runs at once never take
  // the same display (probing for one and then starting it raced, and a run could end up drawing
  // on the other run's server).
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const n = await new Promise((res, rej) => {
    let out = '';
    const timer = setTimeout(() => rej(new Error('Xvfb did not say its display in time')), 20000);
    child.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) { clearTimeout(timer); res(out.trim()); }
    });
    child.once('exit', (code) => { clearTimeout(timer); rej(new Error(`Xvfb ended (${code}) before it said its display`)); });
  });
  await waitFor(() => existsSync(`/tmp/.X11-unix/X${n}`), 'Xvfb', 10000);
  return { display: `:${n}`, stop: () => stopChild(child) };
}

/**
 * WebKitWebDriver on a free port, with a fresh home (or `home`) for the executable it launches,
 * and a session already opened on build/velk-raruzu --automation. `extraEnv` reaches the
 * executable too (a private print server, for one). `programa` runs another build (a benchmark's comparison).
 */
export async function startWindowSession({ display, home, extraEnv = {}, programa } = {}) {
  const dataHome = home ?? mkdtempSync(join(tmpdir(), 'velk-window-'));
  const port = await freePort();
  const env = { ...process.env, ...relojDelHost(), ...extraEnv, DISPLAY: display, HOME: dataHome, XDG_DATA_HOME: dataHome };
  delete env.WAYLAND_DISPLAY;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: process.env.VELK_DRIVER_LOG ? 'inherit' : 'ignore' });
  const base = `http://127.0.0.1:${port}`;

  async function call(method, path, body) {
    const r = await fetch(base + path, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await r.json().catch(() => ({}));
    if (!r.ok) {
      const err = new Error(`${method} ${path}: ${json.value?.error} ${json.value?.message}`);
      err.code = json.value?.error;
      throw err;
    }
    return json.value;
  }

  await waitFor(() => fetch(`${base}/status`).then((r) => r.ok, () => false), 'WebKitWebDriver');
  const started = Date.now();
  const session = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: programa ?? programaPara(extraEnv), args: ['--automation'] } } },
  });
  const id = session.sessionId;
  const s = (method, path, body) => call(method, `/session/${id}${path}`, body);
  const exec = (body, args = []) => s('POST', '/execute/sync', { script: body, args });
  const execAsync = (body, args = []) => s('POST', '/execute/async', { script: body, args });

  return {
    dataHome,
    display,
    startedAt: started,
    /** Any W3C command of this session: s('GET', '/title'). */
    s,
    /** Runs `body` (a function body) in the page and answers its value. */
    exec,
    /** Runs `body` in the page; it must call arguments[arguments.length - 1] with the answer. */
    execAsync,
    /**
     * Resolves once the page is still, as a person would look at it: its fonts loaded, no
     * animation running, and two frames drawn since. For screenshots.
     */
    async quieta(timeoutMs = 15000) {
      await waitFor(() => exec(`return document.fonts.status === 'loaded'
        && document.getAnimations().every((a) => a.playState !== 'running')`), 'the page to be still', timeoutMs);
      await execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    },
    /** Title and geometry of the application's X window, read from the X server itself. */
    xWindow() {
      // A window destroyed while the tree is read makes xwininfo fail ("BadDrawable"): read again.
      let tree;
      for (let intento = 0; tree === undefined; intento++) {
        try {
          tree = execFileSync('xwininfo', ['-root', '-tree'], { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
        } catch (e) {
          if (intento >= 20) throw e;
        }
      }
      const line = tree.split('\n').find((l) => l.includes('("velk-raruzu"') && /\d+x\d+\+/.test(l) && !l.includes('10x10'));
      if (!line) return null;
      const m = line.match(/"(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
      return m && { title: m[1], width: +m[2], height: +m[3], x: +m[4], y: +m[5] };
    },
    screenshot(file) {
      execFileSync('import', ['-window', 'root', file], { env });
    },
    async stop() {
      await s('DELETE', '').catch(() => {});
      await stopChild(driver);
      // The web view's own helper processes may still be writing their cache as they end.
      if (!home) rmSync(dataHome, { recursive: true, force: true, maxRetries: 10 });
    },
  };
}
