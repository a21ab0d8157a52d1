// The store and the automatic copies in the real window under Xvfb: the snapshot that follows every
// start, and a change made just before the window is closed, found again at the next start.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { EXECUTABLE, NOMBRE_COPIA, leerCopia as leerArchivoDeCopia, relojDelHost } from './harness.js';
import { startWindowSession, startXvfb } from './window-driver.js';
import { PIN_INICIAL } from './ui-helpers.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function esperar(check, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

let xvfb;
let home;
const abiertas = [];

async function abrirVentana() {
  const win = await startWindowSession({ display: xvfb.display, home });
  abiertas.push(win);
  await esperar(async () => (await win.exec("return !!document.querySelector('[data-layout]')")) === true,
    'the shell', 20000);
  return win;
}

const carpeta = () => join(home, 'com.velk.raruzu', 'copias');
const copias = () => (existsSync(carpeta())
  ? readdirSync(carpeta()).filter((n) => NOMBRE_COPIA.test(n)).sort() : []);
const leerCopia = (n) => leerArchivoDeCopia(join(carpeta(), n));

beforeAll(async () => {
  xvfb = await startXvfb();
  home = mkdtempSync(join(tmpdir(), 'velk-shell-window-'));
});

afterAll(async () => {
  for (const w of abiertas) await w.stop();
  await xvfb?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe('the store in the real window', () => {
  it('about four seconds after start, a snapshot of every "raruzu_" key appears in "copias"', async () => {
    await abrirVentana();
    const dibujada = Date.now();
    expect(copias()).toEqual([]);
    const [nombre] = await esperar(() => (copias().length ? copias() : null), 'the first snapshot');
    const tarda = Date.now() - dibujada;
    expect(tarda).toBeGreaterThan(2500);
    expect(tarda).toBeLessThan(10000);
    const doc = leerCopia(nombre);
    expect([doc.app, doc.ver, typeof doc.ts]).toEqual(['raruzu', 1, 'number']);
    // What the first start stores (the owner's books get theirs once the owner's PIN is in).
    expect(Object.keys(doc.data)).toEqual(expect.arrayContaining([
      'raruzu_theme', 'raruzu_productos', 'raruzu_ventas', 'raruzu_taxcfg', 'raruzu_empaque',
      'raruzu_perfil', 'raruzu_devoluciones',
    ]));
    expect(Object.keys(doc.data).every((k) => k.startsWith('raruzu_'))).toBe(true);
    expect(Object.values(doc.data).every((v) => typeof v === 'string')).toBe(true);
  }, 40000);

  it('a photo kept by the host draws at its reference, and a file sent as bytes reaches the host whole', async () => {
    const win = abiertas[0];
    // A 1×1 PNG, as the editor would hand it over.
    const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    const r = await win.execAsync(`const listo = arguments[arguments.length - 1];
      (async () => {
        // Photos and imports are the owner's: the page proves the initial PIN of this new store.
        await window.velkHost.invoke('pin_check', { pin: arguments[1] });
        const { ref } = await window.velkHost.invoke('photo_put', { foto: arguments[0] });
        const img = new Image();
        await new Promise((ok, mal) => { img.onload = ok; img.onerror = mal; img.src = ref; });
        // A raw export whose text holds a byte that is not UTF-8: seen and refused, not replaced.
        const malo = new Uint8Array([...new TextEncoder().encode('{"data":{"raruzu_x":"Fran'), 0xF1, ...new TextEncoder().encode('ela"}}')]);
        const formas = { formas: {} };
        const rechazo = await window.velkHost.invoke('import_check', { formato: 'crudo', formas, archivo: new Blob([malo]) });
        const bueno = new Blob(['{"data":{"raruzu_x":"Franela ñ"}}']);
        const revisado = await window.velkHost.invoke('import_check', { formato: 'crudo', formas, archivo: bueno });
        await window.velkHost.invoke('import_drop', { id: revisado.id });
        return { ref, w: img.naturalWidth, rechazo, claves: revisado.claves };
      })().then(listo, (e) => listo({ error: String(e && e.message) }));`, [PNG, PIN_INICIAL]);
    expect(r).toEqual({ ref: expect.stringMatching(/^\/__velk\/foto\/[0-9a-f]{64}$/), w: 1, rechazo: { rechazo: { motivo: 'utf8' } }, claves: 1 });
  }, 40000);

  it('a change made just before the window closes is there at the next start', async () => {
    const win = abiertas[0];
    // The click and the close in one breath: nothing waits for the write but the closing itself.
    await win.exec(`document.querySelector('button[aria-label="Modo claro"]').click();`);
    await win.s('DELETE', '/window').catch(() => {});
    await esperar(() => win.xWindow() === null, 'the window to go', 10000);
    // The last snapshot, written while closing, holds the change too.
    expect(leerCopia(copias().at(-1)).data.raruzu_theme).toBe('"light"');

    const otra = await abrirVentana();
    expect(await otra.exec('return document.documentElement.getAttribute("data-theme")')).toBe('light');
  }, 60000);

  // WebDriver drops its session when the page's process dies, so these windows run on their own
  // and are looked at: the line is the only light text in the band above the window's bottom edge.
  async function matar(victima, cuando) {
    while (abiertas.length) await abiertas.pop().stop();
    const casa = mkdtempSync(join(tmpdir(), 'velk-reinicio-'));
    const env = { ...process.env, ...relojDelHost(), DISPLAY: xvfb.display, HOME: casa, XDG_DATA_HOME: casa };
    const programa = spawn(EXECUTABLE, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let errores = '';
    programa.stderr.on('data', (d) => { errores += d; });
    let fin = null;
    const terminado = new Promise((r) => programa.once('exit', (code, signal) => { fin = { code, signal }; r(); }));
    const vivo = (que) => () => {
      if (fin) throw new Error(`the program ended (${fin.signal ?? fin.code}) waiting for ${que}: ${errores.slice(-400)}`);
    };
    // Light pixels in a part of the screen: the window is centred on the 1600 × 1000 screen, its
    // bottom edge at y = 900, and the line sits in the band just above it.
    const claro = (zona) => {
      const foto = join(casa, 'pantalla.png');
      execFileSync('import', ['-window', 'root', foto], { env });
      return Number(execFileSync('convert', [foto, '-crop', zona, '-colorspace', 'Gray', '-threshold', '60%',
        '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));
    };
    const brillo = () => claro('700x70+450+820');
    // The processes to kill (the page's, or the window's own program), wherever they hang below the
    // program started (it keeps its window in a child).
    const victimas = () => {
      const padre = new Map();
      const hallados = [];
      const nombre = victima === 'programa' ? '(velk-raruzu)' : '(WebKitWebProces';
      for (const d of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
        try {
          const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
          padre.set(d, stat.split(') ')[1].split(' ')[1]);
          if (stat.includes(nombre)) hallados.push(d);
        } catch { /* gone meanwhile */ }
      }
      const desciende = (d) => {
        for (let p = padre.get(d), n = 0; p && n < 20; p = padre.get(p), n++) if (p === String(programa.pid)) return true;
        return false;
      };
      return hallados.filter(desciende);
    };
    try {
      let web;
      await esperar(() => { vivo('the first process')(); [web] = victimas(); return Boolean(web); },
        `the window's first ${victima}`, 20000);
      if (cuando === 'en reposo') {
        await esperar(() => { vivo('the shop drawn')(); return claro('1280x700+160+100') > 0.001; }, 'the shop drawn', 20000);
        expect(brillo()).toBe(0);
      }
      // WebKitGTK's own end of the program is g_error: SIGTRAP.
      process.kill(Number(web), victima === 'programa' ? 'SIGTRAP' : 'SIGKILL');
      await esperar(() => { vivo('a new process')(); return victimas().some((d) => d !== web); }, `a new ${victima}`, 20000);
      await esperar(() => { vivo('the restarted screen')(); return brillo() > 0.01; }, 'the restarted screen and its line', 20000);
    } finally {
      if (!fin) programa.kill('SIGTERM');
      await terminado;
      rmSync(casa, { recursive: true, force: true });
    }
    // Stopped from outside, the program ends as stopped: it is not started again.
    expect(fin).toEqual({ code: null, signal: 'SIGTERM' });
  }

  it('when the web view\'s process dies, the screen comes back with a line saying it was restarted', async () => {
    await matar('pagina', 'en reposo');
  }, 90000);

  it('when the window\'s own program dies of a fault, as WebKitGTK ends it, the window comes back the same way', async () => {
    await matar('programa', 'en reposo');
  }, 90000);

  it('when the page\'s process dies as it starts (whichever of the two then happens), the window comes back the same way', async () => {
    await matar('pagina', 'al nacer');
  }, 90000);
});
