// Runs the Windows window (build-win/velk-raruzu.exe) under Wine against the WebView2 stand-in
// runtime (build-win/stand-in/WebView2Loader.dll, host/tests/webview2_stand_in): each start gets
// a folder of its own with the program, the stand-in beside it as WebView2Loader.dll, and the
// control folder the stand-in reads steps from and writes its log to.
//
//   const w = await abrirVentana({ config: { salida_navegador_ms: 1000 } });
//   await w.paginaCargada();                       // the entry document answered
//   const r = await w.comando('store_load');       // the page's bridge, played by the stand-in
//   w.paso({ paso: 'cerrar' });                    // WM_CLOSE to the program's window
//   expect(await w.salida).toBe(0);
//   expect(w.fallos()).toEqual([]);                // every breach of WebView2's contract
//
// The log's lines and the steps are described in host/tests/webview2_stand_in (runtime.hpp,
// steps.cpp).
import { spawn, spawnSync } from 'node:child_process';
import { appendFileSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, WINDOWS_EXECUTABLE, WINE64, WINE_DISPLAY, WINE_PREFIX, wineEnv, wineUserPath } from './harness.js';

export const STAND_IN = join(ROOT, 'build-win', 'stand-in');
// Another build of the program to hold to the same scenarios (an older one, to see which faults it has).
export const PROGRAMA = process.env.VELK_STAND_IN_PROGRAM || WINDOWS_EXECUTABLE;
export const READY = Boolean(WINE_PREFIX && WINE_DISPLAY) && existsSync(PROGRAMA)
  && existsSync(join(STAND_IN, 'WebView2Loader.dll'));
export const TITULO = 'VELK · Ropa & Calzado';
export const ORIGEN = 'https://velk.invalid';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Wine shows the build machine's root as drive Z:. */
export function rutaWindows(linux) {
  return `Z:${linux.replaceAll('/', '\\')}`;
}

/** A header of a logged answer, by name in any case (as HTTP takes them). */
export function cabecera(respuesta, nombre) {
  const clave = Object.keys(respuesta?.cabeceras ?? {}).find((k) => k.toLowerCase() === nombre.toLowerCase());
  return clave === undefined ? undefined : respuesta.cabeceras[clave];
}

/** The program's data folder in the Wine user's roaming folder. */
export const DATOS = () => wineUserPath('AppData', 'Roaming', 'com.velk.raruzu');

let carpetaDeCorridas;
function nuevaCarpeta() {
  carpetaDeCorridas ??= mkdtempSync(join(tmpdir(), 'velk-stand-in-'));
  return mkdtempSync(join(carpetaDeCorridas, 'v-'));
}

/** Removes every folder the starts of this file made (kept with VELK_STAND_IN_KEEP=1, to read the logs). */
export function limpiarCorridas() {
  if (process.env.VELK_STAND_IN_KEEP) return console.log(`stand-in runs kept in ${carpetaDeCorridas}`);
  if (carpetaDeCorridas) rmSync(carpetaDeCorridas, { recursive: true, force: true });
  carpetaDeCorridas = undefined;
}

function wine(args, opciones = {}) {
  return spawnSync(WINE64, args, { env: wineEnv(), encoding: 'utf8', timeout: 60000, ...opciones });
}

/** The value a key of the prefix's registry holds, or nothing. */
function valorDelRegistro(clave, nombre) {
  const r = wine(['reg', 'query', clave, ...(nombre ? ['/v', nombre] : ['/ve'])]);
  return r.stdout.match(/REG_SZ\s+(.*)$/m)?.[1].trim();
}

function escribirRegistro(clave, nombre, valor) {
  const cual = nombre ? ['/v', nombre] : ['/ve'];
  if (valor === undefined) wine(['reg', 'delete', clave, ...cual, '/f']);
  else wine(['reg', 'add', clave, ...cual, '/d', valor, '/f']);
}

/**
 * Readies the run's prefix for the window's starts, and `restaurar` puts it back:
 * - the stand-in browser (record-url.exe) opens http and https addresses. Wine 8 reads
 *   HKEY_CLASSES_ROOT from HKLM alone (HKCU\Software\Classes, where Windows lets a user choose,
 *   is not merged in), so both are written;
 * - windows are not left to a window manager: Xvfb has none, and Wine waits 2 s for one to
 *   withdraw each window that is destroyed;
 * - a file of its own kind, ARCHIVO_LOCAL, opens with the stand-in browser too, so a local file the
 *   program wrongly hands to the system shows up where the addresses do;
 * - a notepad window keeps Wine's desktop process up between the starts: without a process
 *   holding it, each start launches it anew and waits 10 s for its RPC service. It is moved off
 *   the screen once it shows, so it never covers the program's dialogs.
 */
export async function prepararPrefijo() {
  const navegador = `"${rutaWindows(join(STAND_IN, 'record-url.exe'))}" "%1"`;
  const cambios = [['HKCU\\Software\\Wine\\X11 Driver', 'Managed', 'N']];
  for (const protocolo of ['http', 'https']) {
    for (const raiz of ['HKCU', 'HKLM']) cambios.push([`${raiz}\\Software\\Classes\\${protocolo}\\shell\\open\\command`, '', navegador]);
  }
  const antes = cambios.map(([clave, nombre]) => [clave, nombre, valorDelRegistro(clave, nombre)]);
  for (const [clave, nombre, valor] of cambios) escribirRegistro(clave, nombre, valor);
  const clases = ['HKLM\\Software\\Classes\\.velkx', 'HKLM\\Software\\Classes\\velkx_file'];
  escribirRegistro(clases[0], '', 'velkx_file');
  escribirRegistro(`${clases[1]}\\shell\\open\\command`, '', navegador);
  writeFileSync(join(WINE_PREFIX, 'drive_c', 'velk-prueba.velkx'), 'VELK\n');
  const escritorio = spawn(WINE64, ['C:\\windows\\system32\\notepad.exe'], { env: wineEnv(), stdio: 'ignore' });
  const xdotool = (...args) => spawnSync('xdotool', args, { env: wineEnv(), encoding: 'utf8', timeout: 10000 }).stdout.trim();
  for (const fin = Date.now() + 60000; Date.now() < fin; await sleep(100)) {
    const bloc = xdotool('search', '--onlyvisible', '--name', 'Notepad');
    if (bloc) {
      for (const id of bloc.split('\n')) xdotool('windowmove', id, '3000', '3000');
      break;
    }
  }
  return {
    restaurar() {
      escritorio.kill('SIGKILL');
      for (const [clave, nombre, valor] of antes) escribirRegistro(clave, nombre, valor);
      for (const clave of clases) wine(['reg', 'delete', clave, '/f']);
      rmSync(join(WINE_PREFIX, 'drive_c', 'velk-prueba.velkx'), { force: true });
    },
  };
}

/** A local file of the prefix that opens with the stand-in browser, and the path it records. */
export const ARCHIVO_LOCAL = { url: 'file:///C:/velk-prueba.velkx', registrado: 'C:\\velk-prueba.velkx' };

/** A printer of the prefix's spooler for the length of a test. */
export function agregarImpresora(nombre) {
  const r = spawnSync(WINE64, [join(STAND_IN, 'add-printer.exe'), nombre], { env: wineEnv(), timeout: 60000 });
  if (r.status !== 0) throw new Error(`add-printer.exe ${nombre} answered ${r.status}`);
  return { quitar: () => spawnSync(WINE64, [join(STAND_IN, 'add-printer.exe'), '--remove', nombre], { env: wineEnv(), timeout: 60000 }) };
}

/**
 * Starts the window against the stand-in. `config` is the stand-in's config.json; the data
 * folder is emptied first unless `conservarDatos`; `args` go to the program (`--comprobar`).
 */
export function abrirVentana({ config, conservarDatos = false, args = [] } = {}) {
  const carpeta = nuevaCarpeta();
  const programa = join(carpeta, 'programa');
  const control = join(carpeta, 'control');
  mkdirSync(programa);
  mkdirSync(control);
  copyFileSync(PROGRAMA, join(programa, 'velk-raruzu.exe'));
  copyFileSync(join(STAND_IN, 'WebView2Loader.dll'), join(programa, 'WebView2Loader.dll'));
  if (config) writeFileSync(join(control, 'config.json'), JSON.stringify(config));
  if (!conservarDatos) rmSync(DATOS(), { recursive: true, force: true });
  const proceso = spawn(WINE64, [join(programa, 'velk-raruzu.exe'), ...args], {
    env: { ...wineEnv(), VELK_STAND_IN_DIR: rutaWindows(control) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Ventana(proceso, control);
}

class Ventana {
  constructor(proceso, control) {
    this.proceso = proceso;
    this.control = control;
    this.stderr = '';
    this.stdout = '';
    this.codigo = undefined;
    proceso.stderr.on('data', (d) => { this.stderr += d; });
    proceso.stdout.setEncoding('utf8');
    proceso.stdout.on('data', (d) => { this.stdout += d; });
    this.salida = new Promise((res) => proceso.once('exit', (code, signal) => {
      this.codigo = code ?? signal;
      res(this.codigo);
    }));
  }

  /** Every line the stand-in logged so far: a line still being written is read next time. */
  eventos() {
    const archivo = join(this.control, 'events.jsonl');
    if (!existsSync(archivo)) return [];
    const lineas = readFileSync(archivo, 'utf8').split('\n');
    lineas.pop();  // what follows the last newline: nothing, or a line not yet whole
    return lineas.filter(Boolean).map((l) => JSON.parse(l));
  }

  /** Appends steps for the stand-in to play, in order. */
  paso(...pasos) {
    appendFileSync(join(this.control, 'steps.jsonl'), pasos.map((p) => `${JSON.stringify(p)}\n`).join(''));
  }

  /**
   * The first logged line (after line `desde`) that `cumple` accepts; fails after `ms`, or soon
   * after the program exits without it, saying what the log holds.
   */
  async esperar(cumple, que, { ms = 15000, desde = 0, dialogo = false } = {}) {
    const fin = Date.now() + ms;
    let salio;
    for (let vuelta = 1; ; vuelta++) {
      const hallado = this.eventos().find((e) => e.n > desde && cumple(e));
      if (hallado) return hallado;
      // With `dialogo`, a dialog of the program ends the wait at once (answered, so it goes on).
      if (dialogo && vuelta % 10 === 0 && this.dialogos().length) {
        await this.responderDialogo('ultimo');
        throw new Error(`${que}: the program showed a dialog instead\n${this.stderr}`);
      }
      if (this.codigo !== undefined) salio ??= Date.now();
      if (Date.now() > fin || (salio && Date.now() - salio > 500)) {
        const cola = this.eventos().slice(-12).map((e) => JSON.stringify(e).slice(0, 300)).join('\n');
        throw new Error(`${que}: ${salio ? `the program exited (${this.codigo})` : 'timed out'}\n${this.stderr}\nlast lines:\n${cola}`);
      }
      await sleep(25);
    }
  }

  /** The number of the last line logged, to wait for what comes after it. */
  ultima() {
    return this.eventos().at(-1)?.n ?? 0;
  }

  /** The answer the page got for the request with this id (or the line saying it could not be sent). */
  respuesta(id, opciones) {
    return this.esperar((e) => ['respuesta', 'a_la_red', 'paso_ignorado'].includes(e.ev ?? e.fallo) && e.id === id,
      `the answer to ${id}`, opciones);
  }

  /** The entry document answered (the page is up). */
  async paginaCargada(opciones) {
    const r = await this.esperar((e) => e.ev === 'respuesta' && e.id?.startsWith('doc-') && e.uri === `${ORIGEN}/index.html`,
      'the entry document', { ms: 30000, ...opciones });
    return r;
  }

  /** A command of the page through the bridge: the answer as logged, its body decoded when JSON. */
  async comando(comando, args = {}, extra = {}) {
    const id = `${comando}-${this.ultima()}-${Math.random().toString(16).slice(2, 8)}`;
    this.paso({ paso: 'comando', id, comando, args, cuerpo_entero: true, ...extra });
    const r = await this.respuesta(id);
    let valor;
    try { valor = JSON.parse(r.cuerpo); } catch { valor = r.cuerpo; }
    return { ...r, valor };
  }

  /** The calls the program made to a method (its name's end: "Navigate", "Settings::put_…"). */
  llamadas(metodo) {
    return this.eventos().filter((e) => e.ev === 'llamada' && e.metodo.endsWith(metodo));
  }

  /** Every breach of the contract the stand-in recorded. */
  fallos() {
    return this.eventos().filter((e) => e.fallo);
  }

  /** The report written when the process let the stand-in go. */
  informeFinal() {
    return this.eventos().find((e) => e.ev === 'informe' && e.motivo === 'fin');
  }

  /** The addresses the stand-in browser was asked to open. */
  direccionesAbiertas() {
    const archivo = join(this.control, 'urls.txt');
    return existsSync(archivo) ? readFileSync(archivo, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** Whether a stand-in browser the program started is still running (its address not yet written). */
  navegadorEnMarcha() {
    return spawnSync('ps', ['-eo', 'args'], { encoding: 'utf8' }).stdout.split('\n').some((l) => l.includes('record-url.exe'));
  }

  /**
   * The program's dialogs on the display: its windows titled as they are, but of a dialog's size
   * (the program's own window, titled alike, is never smaller than 900 × 600).
   */
  dialogos() {
    const x = (...args) => spawnSync('xdotool', args, { env: wineEnv(), encoding: 'utf8' }).stdout;
    return x('search', '--onlyvisible', '--name', TITULO).split('\n').filter(Boolean).filter((id) => {
      const ancho = Number(x('getwindowgeometry', '--shell', id).match(/^WIDTH=(\d+)/m)?.[1]);
      return ancho > 0 && ancho < 850;
    });
  }

  /**
   * Waits for a dialog of the program and answers it, then waits for it to go: "ultimo" and
   * "penultimo" click its last buttons (a task dialog's stand in a row at its bottom right, the
   * short ones 88 px wide: "Aceptar" "Cancelar", "Abrir VELK en el navegador" "Cerrar"); any other
   * answer is a key sent to it. A click does not depend on the focus, which Wine may still be
   * moving when the dialog appears. Sent again while the dialog stays.
   */
  async responderDialogo(respuesta, { ms = 15000 } = {}) {
    const fin = Date.now() + ms;
    let ids;
    while (!(ids = this.dialogos()).length) {
      if (Date.now() > fin || this.codigo !== undefined) throw new Error(`no dialog of the program appeared\n${this.stderr}`);
      await sleep(50);
    }
    const x = (...args) => spawnSync('xdotool', args, { env: wineEnv(), encoding: 'utf8', timeout: 10000 }).stdout;
    for (let intento = 0; intento < 3; intento++) {
      for (const id of ids) {
        const desde = { ultimo: 50, penultimo: 144 }[respuesta];
        if (desde) {
          const g = x('getwindowgeometry', '--shell', id);
          const [ancho, alto] = ['WIDTH', 'HEIGHT'].map((k) => Number(g.match(new RegExp(`^${k}=(\\d+)`, 'm'))?.[1]));
          x('mousemove', '--window', id, String(ancho - desde), String(alto - 18), 'click', '1');
        } else {
          x('windowfocus', '--sync', id, 'key', respuesta);
        }
      }
      const hasta = Date.now() + 3000;
      while (Date.now() < hasta && this.dialogos().some((id) => ids.includes(id))) await sleep(50);
      if (!this.dialogos().some((id) => ids.includes(id))) return ids.length;
    }
    throw new Error(`the dialog did not take ${respuesta}\n${this.stderr}`);
  }

  /** Ends the process if it is still there. */
  async matar() {
    if (this.codigo === undefined) {
      this.proceso.kill('SIGKILL');
      await this.salida;
    }
  }
}
