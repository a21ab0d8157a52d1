// One writer per store: a second start of the program on the same data folder opens no second
// store, and a second tab of one serve-mode start writes nothing while the first holds the store.
// After each scenario the store holds exactly the sales that were confirmed, and the stock fell
// once per sale.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { EXECUTABLE, conSesion, launchBrowser, relojDelHost, startServe, storeDe } from './harness.js';
import { irA } from './ui-helpers.js';
import { startWindowSession, startXvfb, waitFor } from './window-driver.js';

const YA_ABIERTO = 'VELK ya está abierto con estos datos';
const OTRA_PAGINA = 'VELK ya está abierto en otra pestaña o ventana.';

/** Runs the executable with `args` on the data folder `home`; resolves with how it ended. */
function iniciar(home, args, extraEnv = {}) {
  const child = spawn(EXECUTABLE, args, {
    env: { ...process.env, ...relojDelHost(), HOME: home, XDG_DATA_HOME: home, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const fin = new Promise((res) => child.once('exit', (code) => res({ code, out })));
  return { child, fin, salida: () => out };
}

const sinTimeout = (p, ms, que) => Promise.race([p, new Promise((_, rej) => setTimeout(() => rej(new Error(`${que} did not end`)), ms))]);

/** One sale of one unit of the first product with stock, through the sale screen of a page. */
async function venderEnPagina(page) {
  await irA(page, 'Vender');
  await page.locator('.vender-tile:not([disabled])').first().click();
  await page.getByRole('dialog').locator('button:not([disabled])').filter({ hasText: 'disp.' }).first().click();
  await page.getByRole('button', { name: 'Cerrar' }).click();
  await page.getByRole('button', { name: /^Cobrar \$/ }).click();
  await page.getByText('¡Venta registrada!').waitFor();
  await page.getByRole('button', { name: 'Nueva venta' }).click();
}

const unidades = (productos) => productos.reduce((n, p) => n + p.variants.reduce((m, v) => m + v.stock, 0), 0);

describe('two programs on one data folder', () => {
  let xvfb;
  beforeAll(async () => { xvfb = await startXvfb(); });
  afterAll(async () => { await xvfb?.stop(); });

  it('a second start of the window brings the first forward and ends; serve mode beside it says so and ends', async () => {
    const win = await startWindowSession({ display: xvfb.display });
    try {
      await waitFor(async () => (await win.exec("return document.querySelector('nav') !== null")) === true, 'the shell', 20000);
      // On a loaded machine, a call made while the page's own start-up requests are still going
      // out was seen to stay unanswered (about 1 run in 10, never alone): each try gets 8 s, and
      // an error comes back as one instead of leaving the script to time out.
      const leidos = await win.execAsync(`const done = arguments[0];
        const leer = () => Promise.race([window.velkHost.invoke('store_load', {}),
          new Promise((_, no) => setTimeout(() => no(new Error('sin respuesta en 8 s')), 8000))]);
        (async () => {
          let ultimo;
          for (let i = 0; i < 3; i++) {
            try { const r = await leer(); return r.claves.find((c) => c.k === 'raruzu_productos').f; } catch (e) { ultimo = e; }
          }
          throw ultimo;
        })().then((f) => done(JSON.stringify(f)), (e) => done(JSON.stringify({ error: String(e && (e.message || e)) })));`);
      expect(leidos).not.toMatch(/^\{"error"/);
      const inicial = unidades(JSON.parse(leidos));

      const segunda = iniciar(win.dataHome, [], { DISPLAY: xvfb.display });
      const ventana = await sinTimeout(segunda.fin, 15000, 'the second window start');
      expect(ventana.code).toBe(0);
      const servidor = iniciar(win.dataHome, ['--serve', '0']);
      const serve = await sinTimeout(servidor.fin, 15000, 'serve mode beside the window');
      expect(serve.code).not.toBe(0);
      expect(serve.out).toContain(YA_ABIERTO);
      expect(serve.out).not.toMatch(/http:\/\//);

      // The first window still sells, alone.
      for (let i = 0; i < 2; i++) {
        // Each step waits for what the cashier would see before the next click.
        const vendida = await win.execAsync(`const done = arguments[0];
          const boton = (t) => [...document.querySelectorAll('button')]
            .find((b) => (b.getAttribute('aria-label') || b.textContent).trim().startsWith(t));
          const esperar = (f, ms = 8000, que = '?') => new Promise((ok, mal) => {
            const fin = Date.now() + ms;
            const mirar = () => { const v = f(); if (v) ok(v); else if (Date.now() > fin) mal(new Error('no apareció ' + que + ': ' + document.body.innerText.slice(0, 300))); else setTimeout(mirar, 50); };
            mirar();
          });
          (async () => {
            boton('Vender').click();
            (await esperar(() => document.querySelector('.vender-tile:not([disabled])'), 6000, 'tile')).click();
            (await esperar(() => [...document.querySelectorAll('[role=dialog] button:not([disabled])')].find((b) => b.textContent.includes('disp.')), 8000, 'talla')).click();
            (await esperar(() => [...document.querySelectorAll('[role=dialog] button')]
              .find((b) => (b.getAttribute('aria-label') || b.textContent).trim() === 'Cerrar'), 8000, 'Cerrar')).click();
            (await esperar(() => boton('Cobrar $'), 8000, 'Cobrar')).click();
            await esperar(() => document.body.textContent.includes('¡Venta registrada!'), 8000, '¡Venta registrada!');
            (await esperar(() => boton('Nueva venta'), 8000, 'Nueva venta')).click();
            return true;
          })().then(done, (e) => done(String(e)));`);
        expect(vendida).toBe(true);
      }
      await win.exec('return true');
      await win.s('DELETE', '/window').catch(() => {});
      await waitFor(() => win.xWindow() === null, 'the window to close', 10000);
      const store = await storeDe(win.dataHome);
      const ventas = JSON.parse(store.raruzu_ventas);
      expect(ventas).toHaveLength(2);
      expect(unidades(JSON.parse(store.raruzu_productos))).toBe(inicial - 2);
    } finally {
      await win.stop();
    }
  }, 90000);

  it('a second start while the first window closes waits for it to finish, then opens', async () => {
    const win = await startWindowSession({ display: xvfb.display });
    let segunda;
    try {
      // A page whose close routine never settles keeps the window closing for the whole limit.
      await waitFor(async () => (await win.exec('return typeof window.__velkCerrar')) === 'function', 'the close routine');
      await win.exec('window.__velkCerrar = () => new Promise(() => {});');
      await win.s('DELETE', '/window').catch(() => {});
      segunda = iniciar(win.dataHome, [], { DISPLAY: xvfb.display });
      // The first one goes, then the second one opens its own window on the folder.
      await waitFor(() => win.xWindow() === null, 'the first window to go', 10000);
      await waitFor(() => win.xWindow() !== null, 'the second start\'s window', 30000).catch((e) => {
        // What the second start said, and which of the folder's programs still run, tell a start
        // that waits on the first from one that never drew.
        const quedan = execFileSync('ps', ['-eo', 'pid,ppid,stat,args'], { encoding: 'utf8' }).split('\n')
          .filter((l) => l.includes('velk-raruzu') || l.includes('WebKit')).join('\n');
        e.message += `\nThe second start said: ${segunda.salida() || '(nothing)'}\nStill running:\n${quedan}`;
        throw e;
      });
      expect(segunda.child.exitCode).toBeNull();
      expect(segunda.salida()).not.toContain(YA_ABIERTO);
      // It is the one program on the folder now: a third start brings it forward and ends.
      expect((await sinTimeout(iniciar(win.dataHome, [], { DISPLAY: xvfb.display }).fin, 15000, 'a third start')).code).toBe(0);
    } finally {
      // Its data folder is removed with the session's: only once the program is gone, or it would
      // still be writing there.
      if (segunda && segunda.child.exitCode === null && segunda.child.signalCode === null) {
        segunda.child.kill('SIGTERM');
        await sinTimeout(segunda.fin, 10000, 'the second start').catch(() => {
          segunda.child.kill('SIGKILL');
          return segunda.fin;
        });
      }
      await win.stop();
    }
  }, 60000);

  it('a second serve mode on the same folder opens no second store but prints a new address of the running one', async () => {
    const srv = await startServe();
    const otro = mkdtempSync(join(tmpdir(), 'velk-otro-'));
    try {
      const segunda = await sinTimeout(iniciar(srv.dataHome, ['--serve', '0']).fin, 15000, 'the second serve mode');
      expect(segunda.code).toBe(0);
      expect(segunda.out).toContain(YA_ABIERTO);
      const direccion = segunda.out.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?clave=[0-9a-f]+/);
      expect(direccion, segunda.out).not.toBeNull();
      expect(`http://127.0.0.1:${direccion[1]}/`).toBe(srv.url);
      // A browser that lost the first address gets in with this one (once), to the same store.
      const browser = await launchBrowser();
      try {
        const pagina = await (await browser.newContext()).newPage();
        await pagina.goto(direccion[0]);
        await pagina.getByRole('navigation', { name: 'Navegación' }).waitFor();
        expect((await fetch(direccion[0], { redirect: 'manual' })).status).toBe(403);
      } finally {
        await browser.close();
      }
      const aparte = await startServe({ dataDir: otro });
      await aparte.stop();
    } finally {
      await srv.stop();
      rmSync(otro, { recursive: true, force: true });
    }
  }, 60000);
});

describe('two pages on one serve-mode start', () => {
  let srv;
  let browser;
  beforeAll(async () => {
    srv = await startServe({ dataDir: mkdtempSync(join(tmpdir(), 'velk-pestanas-')) });
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await srv?.stop();
    rmSync(srv.dataHome, { recursive: true, force: true });
  });

  it('the second tab writes nothing while the first holds the store, and takes over once it closes', async () => {
    // Two tabs of one browser: they share its session.
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await conSesion(context, srv.url);
    const a = await context.newPage();
    await a.goto(srv.url);
    await a.getByRole('navigation', { name: 'Navegación' }).waitFor();
    const inicial = unidades(await a.evaluate(() => window.velkHost.invoke('store_load', {})
      .then((r) => r.claves.find((c) => c.k === 'raruzu_productos').f)));

    const b = await context.newPage();
    const dialogos = [];
    b.on('dialog', (d) => { dialogos.push(d.message()); d.accept(); });
    await b.goto(srv.url);
    await b.getByText(OTRA_PAGINA, { exact: false }).waitFor();
    expect(await b.getByRole('navigation', { name: 'Navegación' }).count()).toBe(0);
    // Its own calls are refused as another page's.
    const intento = await b.evaluate(() => window.velkHost.invoke('store_write', {
      ops: [{ op: 'set', key: 'raruzu_ventas', text: '[]' }] }).then(() => 'escrito', (e) => e.estado));
    expect(intento).toBe(423);

    await venderEnPagina(a);
    await venderEnPagina(a);
    await a.close({ runBeforeUnload: true });
    // The second tab notices within a few seconds, says so, and works from the store as it is.
    await b.getByRole('navigation', { name: 'Navegación' }).waitFor({ timeout: 15000 });
    await expect.poll(() => dialogos).toEqual(['La otra pestaña se cerró; VELK sigue aquí.']);
    await venderEnPagina(b);
    await b.close({ runBeforeUnload: true });
    await context.close();

    await srv.stop();
    const store = await storeDe(srv.dataHome);
    expect(JSON.parse(store.raruzu_ventas)).toHaveLength(3);
    expect(unidades(JSON.parse(store.raruzu_productos))).toBe(inicial - 3);
  }, 90000);
});
