// Start-up benchmark of the host (not a test; prints figures, never fails on them).
//
//   node bench/host-startup.mjs [runs]
//
// 1. Window, normal start: exec → the first screen grab of the window that shows the document's
//    shell (text and gold drawn on the dark page). Screen grabs take ~0.2 s each, so this figure
//    is coarse; it is an upper bound.
// 2. Window under WebKitWebDriver: exec → the first animation frame after the document mounted
//    its shell, read on the page's own clock (precise; includes the automation handshake).
// 3. Serve mode with headless Chromium: exec → address printed, and exec → first contentful paint.
// 4. Executable size, and peak resident memory of the host process (/usr/bin/time -v).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { EXECUTABLE, launchBrowser } from '../e2e/harness.js';
import { startWindowSession, startXvfb } from '../e2e/window-driver.js';

const RUNS = Number(process.argv[2] || 3);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms  (runs: ${xs.map((x) => x.toFixed(0)).join(', ')})`;

// A process's start time in epoch milliseconds, from its start in clock ticks since boot and the
// current uptime (both to 10 ms; the boot time in /proc/stat is only whole seconds).
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
function processStartMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - Number(fields[19]) / CLK_TCK) * 1000;
}
function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch { return []; }
}
function rssKb(pid) {
  try { return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]); } catch { return 0; }
}

// Runs the executable under /usr/bin/time -v; `stop()` ends it and answers its peak RSS in kB.
function timedHost(args, env) {
  const child = spawn('/usr/bin/time', ['-v', EXECUTABLE, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((r) => child.once('exit', r));
  return {
    child,
    hostPid: () => childrenOf(child.pid)[0],
    async stop() {
      const pid = childrenOf(child.pid)[0];
      if (pid) process.kill(pid, 'SIGTERM');
      await exited;
      return Number(err.match(/Maximum resident set size \(kbytes\): (\d+)/)?.[1] ?? NaN);
    },
  };
}

// Fraction of bright pixels in a grab of the window: a blank (white) window is near 1, the dark
// page before the shell near 0; the drawn shell lies in between.
function brightFraction(display, x, y, w, h) {
  const rgb = execFileSync('import', ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '-depth', '8', 'rgb:-'],
    { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
  let bright = 0;
  for (let i = 0; i < rgb.length; i += 3) if (rgb[i] + rgb[i + 1] + rgb[i + 2] > 3 * 140) bright++;
  return bright / (rgb.length / 3);
}

async function windowNormalStart(display, home) {
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_DATA_HOME: home };
  const t0 = Date.now();
  const host = timedHost([], env);
  let painted = NaN;
  while (Date.now() - t0 < 20000) {
    const f = brightFraction(display, 160, 100, 1280, 800);
    if (f > 0.003 && f < 0.5) { painted = Date.now() - t0; break; }
    await sleep(10);
  }
  await sleep(2000);
  const pid = host.hostPid();
  const helpers = childrenOf(pid).reduce((sum, p) => sum + rssKb(p), 0);
  const peak = await host.stop();
  return { painted, peak, helpers };
}

async function windowAutomationStart(display, home) {
  const win = await startWindowSession({ display, home });
  try {
    const pid = Number(execFileSync('pgrep', ['-n', '-f', `^${EXECUTABLE} --automation`], { encoding: 'utf8' }).trim());
    const mountedAt = await win.execAsync(`
      const done = arguments[arguments.length - 1];
      const frame = () => requestAnimationFrame(() => done(performance.timeOrigin + performance.now()));
      const poll = () => {
        const root = document.querySelector('#root');
        if (!root) return setTimeout(poll, 5);
        if (root.childElementCount) return frame();
        new MutationObserver((m, o) => { if (root.childElementCount) { o.disconnect(); frame(); } })
          .observe(root, { childList: true });
      };
      poll();`);
    return mountedAt - processStartMs(pid);
  } finally {
    await win.stop();
  }
}

async function serveStart(browser) {
  const home = mkdtempSync(join(tmpdir(), 'velk-bench-'));
  const t0 = Date.now();
  const host = timedHost(['--serve', '0'], { ...process.env, HOME: home, XDG_DATA_HOME: home });
  const url = await new Promise((res) => {
    let out = '';
    host.child.stdout.on('data', (d) => { out += d; const m = out.match(/http:\S+/); if (m) res(m[0]); });
  });
  const printed = Date.now() - t0;
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => performance.getEntriesByType('paint').some((e) => e.name === 'first-contentful-paint'));
  const fcpEpoch = await page.evaluate(() => performance.timeOrigin
    + performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint').startTime);
  await sleep(1500);
  await context.close();
  const peak = await host.stop();
  rmSync(home, { recursive: true, force: true });
  return { printed, fcp: fcpEpoch - t0, peak };
}

if (!existsSync(EXECUTABLE)) throw new Error('build first: bash scripts/build.sh');
const size = statSync(EXECUTABLE).size;
const stripped = join(tmpdir(), `velk-stripped-${process.pid}`);
execFileSync('strip', ['-o', stripped, EXECUTABLE]);
const strippedSize = statSync(stripped).size;
rmSync(stripped);

// Cold: a home never used before (font caches, web view profile and store all made anew).
// Warm: the same home again, as every start after the first one at the shop.
const xvfb = await startXvfb();
const cold = [];
const normal = [];
const automation = [];
const serve = [];
try {
  for (let i = 0; i < RUNS; i++) {
    const home = mkdtempSync(join(tmpdir(), 'velk-bench-'));
    cold.push(await windowNormalStart(xvfb.display, home));
    normal.push(await windowNormalStart(xvfb.display, home));
    automation.push(await windowAutomationStart(xvfb.display, home));
    rmSync(home, { recursive: true, force: true });
  }
} finally {
  await xvfb.stop();
}
const browser = await launchBrowser();
try {
  for (let i = 0; i < RUNS; i++) serve.push(await serveStart(browser));
} finally {
  await browser.close();
}

console.log(`executable: ${(size / 1024).toFixed(0)} KiB (${(strippedSize / 1024).toFixed(0)} KiB stripped)`);
console.log(`window, cold home, exec → shell on screen (grab-polled, ±0.2 s): ${fmt(cold.map((r) => r.painted))}`);
console.log(`window, warm home, exec → shell on screen (grab-polled, ±0.2 s): ${fmt(normal.map((r) => r.painted))}`);
console.log(`window under WebDriver, warm home, exec → first frame after mount: ${fmt(automation)}`);
console.log(`window host process peak RSS: ${median(normal.map((r) => r.peak))} kB; its WebKit helper processes at 2 s: ${median(normal.map((r) => r.helpers))} kB`);
console.log(`serve, exec → address printed: ${fmt(serve.map((r) => r.printed))}`);
console.log(`serve + headless Chromium, exec → first contentful paint: ${fmt(serve.map((r) => r.fcp))}`);
console.log(`serve host process peak RSS: ${median(serve.map((r) => r.peak))} kB`);
