// The window's start as the cashier sees it: exec → "Inicio" drawn as it stays, for VELK's window
// on an empty store and on five years of sales, beside a bare WebKitGTK window showing a trivial
// page (bench/window-start/bare_window.c), all timed the same way by one instrument
// (bench/window-start/frame_watch.c): the X display's pixels, grabbed at every change from just
// before exec, until they stay still; the start's figure is the last change. Each window is then
// closed as a person closes it, so every start after the first is one after a clean close.
//
//   node bench/window-start.mjs [rounds]        (7 by default)
//
// Rounds are interleaved (every side once a round, in an order that turns round by round) and
// the figures are medians, so the machine's load falls on all sides alike. Prints each side's
// median with its spread, and the ratios the goals name: five years ≤ ×1.1 the empty store, the
// empty store ≤ ×1.5 the bare window. The bare window runs twice a round: as WebKitGTK draws by
// default, and drawing without GPU compositing as VELK does on a machine with no GPU.
//
// VELK_BENCH_TIENDAS=DIR keeps the seeded stores between runs (see tiendas.mjs);
// VELK_ANTES=/other/build/velk-raruzu adds that build on the same stores (a before and after);
// VELK_BENCH_CUADROS=DIR writes every distinct screen of every start there (PPM), to look at.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir, cpus, loadavg } from 'node:os';
import { join } from 'node:path';
import { EXECUTABLE, ROOT } from '../e2e/harness.js';
import { startXvfb } from '../e2e/window-driver.js';
import { exigirEjecutable, median } from './lib.mjs';
import { tiendas } from './tiendas.mjs';

const ROUNDS = Number(process.argv[2]) || 7;
const HERE = join(ROOT, 'bench', 'window-start');
const OUT = join(ROOT, 'build', 'bench');

/** Builds the probe and the instrument with pkg-config when their sources are newer. */
function construir(nombre, paquetes) {
  const fuente = join(HERE, `${nombre}.c`);
  const binario = join(OUT, nombre);
  if (existsSync(binario) && statSync(binario).mtimeMs > statSync(fuente).mtimeMs) return binario;
  mkdirSync(OUT, { recursive: true });
  const banderas = execFileSync('pkg-config', ['--cflags', '--libs', ...paquetes], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-Wall', '-o', binario, fuente, ...banderas], { stdio: 'inherit' });
  return binario;
}

/** One start of `programa` on `casa` (HOME and XDG_DATA_HOME): its screens over time. */
function arrancar(watch, display, programa, args, casa, cuadros) {
  const opciones = ['--quiet', '2000', '--limit', '30000'];
  if (cuadros) {
    mkdirSync(cuadros, { recursive: true });
    opciones.push('--frames', cuadros);
  }
  const env = { ...process.env, DISPLAY: display, HOME: casa, XDG_DATA_HOME: casa };
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(watch, [...opciones, '--', programa, ...args], { env, encoding: 'utf8', maxBuffer: 64 << 20 });
  const out = r.stdout;
  const cuadrosVistos = [...out.matchAll(/^frame ([\d.]+)/gm)].map((m) => Number(m[1]));
  const asentado = Number(/^settled ([\d.]+)/m.exec(out)?.[1]);
  const cerrado = /^closed [\d.]+ (\d+)/m.exec(out);
  // A window that never came up in the time allowed, closed by the stop that followed: counted
  // apart and started again, so one such start does not end the run.
  if (!cuadrosVistos.length && cerrado && cerrado[1] === '143' && !/^killed/m.test(out)) return null;
  if (/^killed/m.test(out) || !cerrado || cerrado[1] !== '0') {
    throw new Error(`${programa} did not close cleanly after its start:\n${out}\n${r.stderr}`);
  }
  return { asentado, primero: cuadrosVistos[0], cuadros: cuadrosVistos.length };
}

/** A start of side `l` that drew its window, after at most two that drew nothing (counted in `l.sinVentana`). */
function arrancarLado(watch, display, l, cuadros) {
  for (let intento = 0; ; intento++) {
    const v = arrancar(watch, display, l.programa, l.args, l.casa, cuadros);
    if (v) return v;
    l.sinVentana++;
    if (intento === 2) throw new Error(`${l.nombre}: three starts in a row drew no window`);
  }
}

const cifra = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${median(s).toFixed(0).padStart(5)} ms  (min ${s[0].toFixed(0)}, max ${s[s.length - 1].toFixed(0)})`;
};

async function main() {
  exigirEjecutable();
  const watch = construir('frame_watch', ['x11', 'xext', 'xdamage']);
  const bare = construir('bare_window', ['gtk+-3.0', 'webkit2gtk-4.1']);
  const t = await tiendas();
  const casaBare = mkdtempSync(join(tmpdir(), 'velk-bench-bare-'));
  const xvfb = await startXvfb();
  const cuadros = process.env.VELK_BENCH_CUADROS;
  const lados = [
    { nombre: 'bare WebKitGTK window', programa: bare, args: [], casa: casaBare },
    { nombre: 'bare, no GPU compositing', programa: bare, args: ['--no-compositing'], casa: casaBare },
    { nombre: 'VELK, empty store', programa: EXECUTABLE, args: [], casa: t.vacia },
    { nombre: 'VELK, five years', programa: EXECUTABLE, args: [], casa: t.anios },
  ];
  if (process.env.VELK_ANTES) {
    lados.push({ nombre: 'before, empty store', programa: process.env.VELK_ANTES, args: [], casa: t.vacia });
    lados.push({ nombre: 'before, five years', programa: process.env.VELK_ANTES, args: [], casa: t.anios });
  }
  for (const l of lados) { l.veces = []; l.sinVentana = 0; }
  try {
    // One start of each first: caches, the web view's profile, the store's first open.
    for (const l of lados) arrancarLado(watch, xvfb.display, l);
    for (let r = 0; r < ROUNDS; r++) {
      for (let i = 0; i < lados.length; i++) {
        const l = lados[(i + r) % lados.length];
        const dir = cuadros ? join(cuadros, `${r}-${l.nombre.replace(/\W+/g, '-')}`) : null;
        l.veces.push(arrancarLado(watch, xvfb.display, l, dir));
      }
    }
  } finally {
    await xvfb.stop();
    rmSync(casaBare, { recursive: true, force: true });
    t.limpiar();
  }

  console.log(`exec → first screen drawn as it stays, ${ROUNDS} interleaved rounds, ${cpus().length} cores, `
    + `load ${loadavg()[0].toFixed(1)} at the end`);
  for (const l of lados) {
    console.log(`  ${l.nombre.padEnd(28)} ${cifra(l.veces.map((v) => v.asentado))}`
      + `   window on screen ${median(l.veces.map((v) => v.primero)).toFixed(0)} ms, ${median(l.veces.map((v) => v.cuadros))} screens`
      + (l.sinVentana ? `; ${l.sinVentana} start(s) drew no window in 30 s and were started again` : ''));
  }
  const m = Object.fromEntries(lados.map((l) => [l.nombre, median(l.veces.map((v) => v.asentado))]));
  const ratio = (a, b) => `×${(m[a] / m[b]).toFixed(2)}`;
  console.log(`five years / empty store: ${ratio('VELK, five years', 'VELK, empty store')} (goal ≤ ×1.1)`);
  console.log(`empty store / bare window: ${ratio('VELK, empty store', 'bare WebKitGTK window')}; `
    + `/ bare without GPU compositing: ${ratio('VELK, empty store', 'bare, no GPU compositing')} (goal ≤ ×1.5)`);
  if (process.env.VELK_ANTES) {
    console.log(`before: five years / empty ${ratio('before, five years', 'before, empty store')}, `
      + `empty / bare ${ratio('before, empty store', 'bare WebKitGTK window')}`);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
