// Shared helpers for the browser tests: serve mode of the real executable and Debian's Chromium.
//
//   const srv = await startServe();                 // fresh data folder, free port
//   const browser = await launchBrowser();
//   const page = await newPage(browser, srv.url, { width: 1280, height: 800 });
//   ... await page.evaluate(() => window.velkHost.invoke('backup_list', {})) ...
//   await browser.close(); await srv.stop();
//
// Pass `{ dataDir }` to startServe to reuse a data folder across runs (it is then kept on stop).
import { spawn, spawnSync } from 'node:child_process';
import net from 'node:net';
import { mkdtempSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { entornoDelReloj, fijarReloj as fijarRelojEn, scriptDelReloj } from '../ui/test-support/reloj.js';

/** The names of automatic copies: compressed now, plain JSON from earlier versions. */
export const NOMBRE_COPIA = /^velk-tienda-\d{8}-\d{6}\.json(\.br)?$/;

/** An automatic copy's document, whichever way it was written. */
export function leerCopia(archivo) {
  const bytes = readFileSync(archivo);
  return JSON.parse((archivo.endsWith('.br') ? brotliDecompressSync(bytes) : bytes).toString('utf8'));
}

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const EXECUTABLE = join(ROOT, 'build', 'velk-raruzu');
// The same program with its test switches (VELK_TEST_…): only this build reads them.
export const TEST_EXECUTABLE = join(ROOT, 'build', 'velk-raruzu-pruebas');

/** The Linux program to run with `env`: its test build when `env` sets one of its test switches. */
export const programaPara = (env = {}) => (Object.keys(env).some((k) => k.startsWith('VELK_TEST_')) ? TEST_EXECUTABLE : EXECUTABLE);

// The Windows program runs under Wine in the one prefix the test command makes for the run
// (VELK_WINEPREFIX); its user is "José Peña", so every Windows test goes through
// C:\users\José Peña\ and its UTF-16 path.
export const WINDOWS_EXECUTABLE = join(ROOT, 'build-win', 'velk-raruzu.exe');
export const WINE64 = '/usr/lib/wine/wine64';
export const WINE_USER = 'José Peña';
export const WINE_PREFIX = process.env.VELK_WINEPREFIX;
// The X display every Wine process of the run uses (Wine's desktop process keeps the display of
// the first one), made by the test command; without it, Wine windows go nowhere.
export const WINE_DISPLAY = process.env.VELK_WINE_DISPLAY;
// The HOME the prefix was made with, a temporary folder of the run's: Wine links the profile's
// Desktop, Downloads and the rest to $HOME, so a Wine process with the real HOME would leave
// shortcuts and downloads in the home folder of whoever runs the tests.
export const WINE_HOME = process.env.VELK_WINE_HOME;

/** Environment of a Wine process in the run's prefix. */
export function wineEnv() {
  if (!WINE_HOME) throw new Error('VELK_WINE_HOME is not set: Wine would use the real HOME (see scripts/test.sh)');
  const env = { ...process.env, ...relojDelHost(), HOME: WINE_HOME, WINEPREFIX: WINE_PREFIX, USER: WINE_USER, WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml,winemenubuilder.exe=' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (WINE_DISPLAY) env.DISPLAY = WINE_DISPLAY;
  return env;
}

/** A folder of the Wine user's profile as a Linux path ("AppData/Roaming", "Downloads"). */
export function wineUserPath(...parts) {
  return join(WINE_PREFIX, 'drive_c', 'users', WINE_USER, ...parts);
}

/** How far this test file's clock is moved (VELK_RELOJ, see e2e/reloj-setup.js), in milliseconds. */
export const desfaseReloj = () => Number(process.env.VELK_RELOJ_DESFASE_MS) || 0;

/** The variables that move a Linux host process's clock with the test's (none when it is real). */
export const relojDelHost = () => entornoDelReloj(desfaseReloj());

/**
 * Sets this test file's clock to `momento` (anything `new Date` takes): the test's own Date, and
 * every host and browser started after it. For a file whose checks need the day not to turn over
 * while it runs; call it before startServe and launchBrowser.
 */
export function fijarReloj(momento) {
  process.env.VELK_RELOJ_DESFASE_MS = String(fijarRelojEn(momento));
}

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run',
  '--disable-component-update', '--disable-sync', '--disable-quic',
];

/**
 * Starts `build/velk-raruzu --serve 0` (the system picks a free port) with XDG_DATA_HOME and HOME
 * pointed at `dataDir`, or at a fresh temporary folder. Resolves once the address is printed.
 * With `windows`, starts `build-win/velk-raruzu.exe --serve 0` under Wine instead, with the Wine
 * user's roaming folder as `dataHome` (emptied of the program's folder unless `dataDir` is given).
 * `env` adds variables to the program's environment; `programa` runs another build of the Linux
 * program (a benchmark's comparison). `port` serves on that port instead (a
 * restart on the same address: see puertoLibre).
 * @returns {Promise<{ url: string, dataHome: string, process: import('node:child_process').ChildProcess, stop: () => Promise<void> }>}
 */
export async function startServe({ dataDir, windows = false, env = {}, port = 0, programa } = {}) {
  const executable = windows ? WINDOWS_EXECUTABLE : (programa ?? programaPara(env));
  if (!existsSync(executable)) throw new Error(`${executable} is missing: run bash scripts/build${windows ? '-windows' : ''}.sh first`);
  let dataHome;
  let child;
  if (windows) {
    // One roaming folder per Wine user: a fresh start empties the program's folder in it.
    dataHome = wineUserPath('AppData', 'Roaming');
    if (!dataDir) rmSync(join(dataHome, 'com.velk.raruzu'), { recursive: true, force: true });
    child = spawn(WINE64, [executable, '--serve', String(port)], { env: { ...wineEnv(), ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  } else {
    dataHome = dataDir ?? mkdtempSync(join(tmpdir(), 'velk-e2e-'));
    child = spawn(executable, ['--serve', String(port)], {
      env: { ...process.env, ...relojDelHost(), ...env, XDG_DATA_HOME: dataHome, HOME: dataHome },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
  }
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((res) => child.once('exit', res));

  const entrada = await new Promise((res, rej) => {
    let out = '';
    const timer = setTimeout(() => rej(new Error(`serve mode did not print its address in time: ${stderr}`)),
      windows ? 60000 : 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?clave=[0-9a-f]+/);
      if (m) { clearTimeout(timer); res(m[0]); }
    });
    child.once('exit', (code) => { clearTimeout(timer); rej(new Error(`serve mode exited (${code}): ${stderr}`)); });
  });
  const url = entrada.replace(/\?.*$/, '');
  // The printed address opens once; the session it gives is shared by every browser context a
  // test makes (see newPage), as if they were tabs of the one browser that opened it.
  const r = await fetch(entrada, { redirect: 'manual' });
  const sesion = (r.headers.get('set-cookie') || '').split(';')[0];
  if (!sesion) throw new Error(`serve mode gave no session for its address (${r.status})`);
  servidores.set(url, sesion);

  async function stop() {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(killer);
    }
    if (!dataDir && !windows) rmSync(dataHome, { recursive: true, force: true });
  }
  return { url, entrada, sesion, dataHome, process: child, stop };
}

/** A port of 127.0.0.1 free now, for a serve mode started again on the same address. */
export function puertoLibre() {
  return new Promise((res, rej) => {
    const s = net.createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// Serve-mode address → its session cookie ("velk_sesion=…").
const servidores = new Map();

/** Gives a browser context the session of the serve mode at `url`. */
export async function conSesion(context, url) {
  const base = new URL(url);
  const sesion = servidores.get(`${base.origin}/`);
  if (!sesion) return;
  const [name, value] = sesion.split('=');
  await context.addCookies([{ name, value, domain: base.hostname, path: '/', httpOnly: true, sameSite: 'Strict' }]);
}

/** Debian's Chromium, headless, through playwright-core. Every context it makes reads the test's clock. */
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  const nuevoContexto = browser.newContext.bind(browser);
  browser.newContext = async (opciones) => {
    const context = await nuevoContexto(opciones);
    const desfase = desfaseReloj();
    if (desfase) await context.addInitScript({ content: scriptDelReloj(desfase) });
    return context;
  };
  return browser;
}

/** A page in a fresh context with the given viewport, already at `url` (load event fired). */
export async function newPage(browser, url, { width = 1280, height = 800 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  await conSesion(context, url);
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

/**
 * One command call to a serve mode started by startServe, as a page would make it (session,
 * secret, page name): the decoded result, or throws with the host's error text.
 */
export async function invocarServe(srv, command, args = {}, pagina = 'prueba') {
  const html = await (await fetch(srv.url, { headers: { Cookie: srv.sesion } })).text();
  const secret = html.match(/const secret = "([0-9a-f]{64})"/)[1];
  const r = await fetch(`${srv.url}__velk/invoke`, {
    method: 'POST',
    headers: { Cookie: srv.sesion, 'X-Velk-Secret': secret, 'X-Velk-Comando': command, 'X-Velk-Pagina': pagina },
    body: JSON.stringify(args),
  });
  const text = await r.text();
  if (r.status !== 200) throw Object.assign(new Error(text), { estado: r.status });
  return JSON.parse(text);
}

/**
 * The owner PIN's stored form, read straight from the store's file under `dataHome` (the page never
 * gets it): null when none is stored. `appId` names the data folder.
 */
export function pinGuardadoEn(dataHome, appId = 'com.velk.raruzu') {
  const file = join(dataHome, appId, 'velk.sqlite');
  if (!existsSync(file)) return null;
  const r = spawnSync('sqlite3', ['-readonly', file, "SELECT value FROM kv WHERE key = 'raruzu_pin'"], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  const t = r.stdout.replace(/\n$/, '');
  return t === '' ? null : t;
}

/**
 * The page `pagina` of a serve mode proves the owner PIN `pin` (the initial one of the build
 * unless told), and holds the owner's session.
 */
export async function abrirDuenoServe(srv, pin = '1234', pagina = 'prueba') {
  const r = await invocarServe(srv, 'pin_check', { pin }, pagina);
  if (!r.ok) throw new Error(`the host refused the owner PIN (${JSON.stringify(r)})`);
}

/**
 * Every stored key with its text (a list as JSON.stringify writes it), read by a serve mode on
 * `dataHome`; with `pin`, the owner's books too.
 */
export async function storeDe(dataHome, { pin } = {}) {
  const srv = await startServe({ dataDir: dataHome });
  try {
    if (pin) {
      await invocarServe(srv, 'store_load');
      await abrirDuenoServe(srv, pin);
    }
    const r = await invocarServe(srv, 'store_load');
    return Object.fromEntries(r.claves.map((c) => [c.k, Array.isArray(c.f) ? JSON.stringify(c.f) : c.t]));
  } finally {
    await srv.stop();
  }
}
