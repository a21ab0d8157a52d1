// The store and the automatic copies in the real window under Xvfb: the snapshot that follows every
// start, and a change made just before the window is closed, found again at the next start.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startWindowSession, startXvfb } from './window-driver.js';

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
  ? readdirSync(carpeta()).filter((n) => /^velk-tienda-\d{8}-\d{6}\.json$/.test(n)).sort() : []);
const leerCopia = (n) => JSON.parse(readFileSync(join(carpeta(), n), 'utf8'));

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
    expect(Object.keys(doc.data)).toEqual(expect.arrayContaining([
      'raruzu_theme', 'raruzu_productos', 'raruzu_ventas', 'raruzu_gastos', 'raruzu_taxcfg', 'raruzu_empaque',
      'raruzu_perfil', 'raruzu_devoluciones',
    ]));
    expect(Object.keys(doc.data).every((k) => k.startsWith('raruzu_'))).toBe(true);
    expect(Object.values(doc.data).every((v) => typeof v === 'string')).toBe(true);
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
});
