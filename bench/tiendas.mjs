// The stores the start-up benchmarks open: an empty shop after its first start, and five years
// of a busy one (see sembrarTienda). Seeding five years takes a minute or two, so with
// VELK_BENCH_TIENDAS=DIR the stores are kept in DIR and used again by the next run.
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { conSesion, launchBrowser, startServe } from '../e2e/harness.js';
import { mib, navegacion, sembrarTienda } from './lib.mjs';

/** The initial owner PIN of the build (VELK_PIN_INICIAL, as scripts/build.sh leaves it). */
const PIN_INICIAL = '1234';

/** Opens the store in `dir` once in serve mode and runs `hacer(page)` on its first screen. */
async function conPagina(dir, hacer) {
  const srv = await startServe({ dataDir: dir });
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await conSesion(context, srv.url);
    const page = await context.newPage();
    await page.goto(srv.url);
    await navegacion(page).waitFor();
    await hacer(page);
    await context.close();
  } finally {
    await browser.close().catch(() => {});
    await srv.stop();
  }
}

/**
 * Folders `{ vacia, anios }`, each with its store, and `limpiar()` to remove them (nothing, when
 * they are kept). `anios` holds 91,250 sales and 500 photographed products.
 */
export async function tiendas() {
  const guardadas = process.env.VELK_BENCH_TIENDAS;
  const base = guardadas || mkdtempSync(join(tmpdir(), 'velk-bench-tiendas-'));
  const vacia = join(base, 'vacia');
  const anios = join(base, 'anios');
  for (const [dir, sembrar] of [[vacia, false], [anios, true]]) {
    const lista = join(dir, 'sembrada');
    if (existsSync(lista)) continue;
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    await conPagina(dir, async (page) => {
      if (!sembrar) return;
      // Imports are the owner's: the page proves the initial PIN first.
      await page.evaluate((pin) => window.velkHost.invoke('pin_check', { pin }), PIN_INICIAL);
      const t0 = Date.now();
      const datos = await sembrarTienda(page);
      console.log(`five years seeded in ${Date.now() - t0} ms: ${datos.ventas} sales; `
        + Object.keys(datos.bytes).map((k) => `${k} ${mib(datos.bytes[k])}`).join(', '));
    });
    writeFileSync(lista, '');
  }
  return {
    vacia,
    anios,
    limpiar: () => { if (!guardadas) rmSync(base, { recursive: true, force: true }); },
  };
}
