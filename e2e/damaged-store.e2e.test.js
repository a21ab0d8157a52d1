// A store file emptied on disk: the owner is told the data are damaged and offered the newest
// copies, not an empty shop; restoring one brings the shop back, and the damaged file is kept
// aside as it was.
import { afterAll, describe, expect, it } from 'vitest';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync, truncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { abrirDuenoServe, conSesion, invocarServe, launchBrowser, startServe } from './harness.js';

const dataDir = mkdtempSync(join(tmpdir(), 'velk-danado-'));
const carpeta = join(dataDir, 'com.velk.raruzu');
const copias = () => readdirSync(join(carpeta, 'copias')).filter((n) => n.startsWith('velk-tienda-')).sort();
let browser;

afterAll(async () => {
  await browser?.close();
  rmSync(dataDir, { recursive: true, force: true });
});

const CASOS = [
  ['a store file emptied on disk', 'Los datos de VELK están dañados', (f) => truncateSync(f, 0), true],
  ['a store file gone while its copies remain', 'Los datos de VELK no están o no son de VELK', (f) => rmSync(f), false],
];

describe.each(CASOS)('%s', (_, titulo, danar, queda) => {
  it('is named, its copies are offered, and restoring one brings the shop back, whatever was there kept aside', async () => {
    rmSync(carpeta, { recursive: true, force: true });
    let srv = await startServe({ dataDir });
    await invocarServe(srv, 'store_load');
    await abrirDuenoServe(srv);
    await invocarServe(srv, 'store_import', { textos: { raruzu_ventas: JSON.stringify([{ id: 7, ts: 1, total: 12.5, items: [] }]) } });
    for (const name of ['velk-tienda-20250301-100000.json', 'velk-tienda-20250302-100000.json']) {
      await invocarServe(srv, 'backup_snapshot', { name, head: '{"app":"raruzu","ver":1,"ts":1,"data":{' });
    }
    await srv.stop();
    danar(join(carpeta, 'velk.sqlite'));

    srv = await startServe({ dataDir });
    try {
      browser ??= await launchBrowser();
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await conSesion(context, srv.url);
      const page = await context.newPage();
      page.on('dialog', (d) => d.accept());
      await page.goto(srv.url);
      await page.getByRole('heading', { name: titulo }).waitFor();
      expect(await page.getByRole('navigation', { name: 'Navegación' }).count()).toBe(0);
      const lista = page.getByRole('list', { name: 'Copias automáticas (la más reciente primero)' });
      // The copies are looked for once the screen is up.
      await expect.poll(() => lista.getByRole('listitem').allInnerTexts()).toEqual([
        expect.stringMatching(/^02\/03\/2025 10:00:00/), expect.stringMatching(/^01\/03\/2025 10:00:00/)]);
      // Nothing was written over it (nor an empty shop made in its place), and no copy of an empty
      // shop was made or a good one pruned.
      expect(existsSync(join(carpeta, 'velk.sqlite'))).toBe(queda);
      if (queda) expect(statSync(join(carpeta, 'velk.sqlite')).size).toBe(0);
      expect(copias()).toEqual(['velk-tienda-20250301-100000.json', 'velk-tienda-20250302-100000.json']);

      await Promise.all([page.waitForEvent('load'), lista.getByRole('button', { name: 'Restaurar' }).first().click()]);
      await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
      const ventas = await page.evaluate(() => window.velkHost.invoke('store_load', {})
        .then((r) => r.claves.find((c) => c.k === 'raruzu_ventas').f));
      expect(ventas.map((v) => v.id)).toEqual([7]);
      const aparte = readdirSync(carpeta).filter((n) => /^velk-danado-\d{8}-\d{6}\.sqlite$/.test(n));
      expect(aparte).toHaveLength(queda ? 1 : 0);
      if (queda) expect(statSync(join(carpeta, aparte[0])).size).toBe(0);
      await context.close();
    } finally {
      await srv.stop();
    }
  }, 90000);
});
