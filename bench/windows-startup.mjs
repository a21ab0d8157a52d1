// The Windows program beside the Linux one (not a test; prints figures, never fails on them).
//
//   node bench/windows-startup.mjs [runs]
//
// Needs both builds (bash scripts/build.sh, bash scripts/build-windows.sh). Uses the test run's
// Wine prefix when VELK_WINEPREFIX is set, else makes one of its own for this run.
// 1. Sizes: each executable, the WebView2 loader beside the Windows one, the installer.
// 2. Serve mode, start → address printed, and start → the shell drawn in headless Chromium:
//    Linux, then Windows under Wine with its server already running (how a test run or a second
//    start finds it), and the first Windows start of the run (the server starting too).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
let ownPrefix = null;
if (!process.env.VELK_WINEPREFIX) {
  ownPrefix = mkdtempSync(join(tmpdir(), 'velk-wine-bench-'));
  process.env.VELK_WINEPREFIX = ownPrefix;
  // Wine links the profile's folders to $HOME: a HOME of the run's own, never the real one.
  process.env.VELK_WINE_HOME = mkdtempSync(join(tmpdir(), 'velk-wine-bench-home-'));
}
// The harness reads the prefix when it is loaded: it (and lib.mjs, which loads it) only now.
const { EXECUTABLE, ROOT, WINDOWS_EXECUTABLE, launchBrowser, newPage, startServe, wineEnv } = await import('../e2e/harness.js');
const { corridas, mib, navegacion } = await import('./lib.mjs');

const RUNS = Number(process.argv[2] || 5);
const SETUP = join(ROOT, 'build-win', 'VELK-Raruzu-1.0.0-setup.exe');
const LOADER = join(ROOT, 'build-win', 'WebView2Loader.dll');

for (const f of [EXECUTABLE, WINDOWS_EXECUTABLE]) {
  if (!existsSync(f)) {
    console.error(`${f} is missing: run bash scripts/build.sh and bash scripts/build-windows.sh first`);
    process.exit(2);
  }
}

// Without its output: a server left running would hold the pipes open and spawnSync would wait.
const wineserver = (...args) => spawnSync('/usr/lib/wine/wineserver', args, { env: wineEnv(), stdio: 'ignore' });
if (ownPrefix) spawnSync('/usr/lib/wine/wine64', ['wineboot', '--init'], { env: wineEnv(), stdio: 'ignore' });

console.log('Sizes');
for (const [label, f] of [['Linux build/velk-raruzu', EXECUTABLE], ['Windows build-win/velk-raruzu.exe', WINDOWS_EXECUTABLE],
  ['  + WebView2Loader.dll beside it', LOADER], ['Windows installer', SETUP]]) {
  if (existsSync(f)) console.log(`  ${label.padEnd(36)} ${mib(statSync(f).size)}`);
}

const browser = await launchBrowser();

// One start: spawn → address, and spawn → the shell's navigation drawn.
async function start(windows) {
  const t0 = performance.now();
  const srv = await startServe({ windows });
  const address = performance.now() - t0;
  const page = await newPage(browser, srv.url);
  await navegacion(page).waitFor();
  const shell = performance.now() - t0;
  await page.context().close();
  await srv.stop();
  return { address, shell };
}

async function series(label, windows, runs, before = () => {}) {
  const address = [];
  const shell = [];
  for (let i = 0; i < runs; i++) {
    await before();
    const r = await start(windows);
    address.push(r.address);
    shell.push(r.shell);
  }
  console.log(`  ${label}`);
  console.log(`    start → address   ${corridas(address)}`);
  console.log(`    start → shell     ${corridas(shell)}`);
}

console.log('Serve mode');
await series('Linux (native)', false, RUNS);
wineserver('-p');
await series('Windows under Wine, server running', true, RUNS);
await series('Windows under Wine, first start (server starting)', true, Math.min(RUNS, 3), async () => {
  wineserver('-k');
  spawnSync('sleep', ['1']);
});

await browser.close();
wineserver('-k');
wineserver('-w');  // gone before its prefix is removed
if (ownPrefix) {
  rmSync(ownPrefix, { recursive: true, force: true });
  rmSync(process.env.VELK_WINE_HOME, { recursive: true, force: true });
}
