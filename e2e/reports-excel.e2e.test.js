// The reports spreadsheet in serve mode: its writer is a chunk of its own, fetched only when the
// owner asks for the file; the file opens in a real spreadsheet engine (LibreOffice, headless, in
// the es-VE locale, where the CSV's 36.075 reads as 36075) with numbers as numbers, money in
// cents and months with their year.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fijarReloj, launchBrowser, newPage, startServe } from './harness.js';
import { desbloquear, esperarArranqueGuardado, irA } from './ui-helpers.js';
import { MESES3 } from '../ui/reports/modelo.js';

const SOFFICE = ['/usr/bin/soffice', '/usr/bin/libreoffice'].find((p) => existsSync(p));
const ES_VE = (() => {
  try { return /es_VE\.utf8/i.test(execFileSync('locale', ['-a'], { encoding: 'utf8' })); } catch { return false; }
})();

let srv;
let browser;
let page;
let dir;
const pedidos = [];

// The months are built from today: the file runs on the 15th of the month its clock is in, at
// noon, so no month turns over between the data and the spreadsheet.
const hoy = new Date();
fijarReloj(new Date(hoy.getFullYear(), hoy.getMonth(), 15, 12));
const d = new Date();
const ESTE_MES = Math.min(new Date(d.getFullYear(), d.getMonth(), 1, 0, 1).getTime(), Date.now() - 5000);
const MES_PASADO = new Date(d.getFullYear(), d.getMonth() - 1, 10, 12).getTime();
const etiqueta = (k) => {
  const m = new Date(d.getFullYear(), d.getMonth() - k, 1);
  return `${MESES3[m.getMonth()]} ${m.getFullYear()}`;
};
const VENTAS = [
  { id: ESTE_MES + 1, ts: ESTE_MES + 1, total: 36.075, cost: 12.5, method: 'efectivo', items: [] },
  { id: MES_PASADO, ts: MES_PASADO, total: 96.6364, cost: 40, method: 'pm', items: [] },
];

const invoke = (command, args) => page.evaluate(([c, a]) => window.velkHost.invoke(c, a), [command, args]);

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velk-xlsx-'));
  srv = await startServe();
  browser = await launchBrowser();
  page = await newPage(browser, srv.url, { width: 1280, height: 800 });
  page.on('request', (r) => pedidos.push(new URL(r.url()).pathname));
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
  // The shell's first writes come first, so the seeded sales are not written under them.
  await esperarArranqueGuardado(page);
  await invoke('store_import', { textos: { raruzu_ventas: JSON.stringify(VENTAS) } });
  await page.reload({ waitUntil: 'load' });
  await irA(page, 'Reportes');
  await desbloquear(page);
  await page.getByRole('heading', { name: 'Reportes' }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('the reports spreadsheet', () => {
  let archivo;

  it('is fetched only when asked for, and downloads as VELK-tienda-reportes-6meses.xlsx', async () => {
    const esEscritor = (p) => p.startsWith('/chunks/universal');
    const antes = pedidos.filter(esEscritor);
    const [dl] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Excel', exact: true }).click(),
    ]);
    expect(dl.suggestedFilename()).toBe('VELK-tienda-reportes-6meses.xlsx');
    archivo = join(dir, 'reportes.xlsx');
    copyFileSync(await dl.path(), archivo);
    // The start never asked for the writer; the click did.
    expect(antes).toEqual([]);
    expect(pedidos.filter(esEscritor).length).toBe(1);
    const inicio = await page.evaluate(async () => (await fetch('app.js')).text());
    expect(inicio).not.toContain('spreadsheetml');
    expect(readFileSync(archivo).subarray(0, 2).toString()).toBe('PK');
  });

  it.skipIf(!SOFFICE || !ES_VE)('opens in LibreOffice under es-VE with numbers, cents and months with their year', () => {
    execFileSync(SOFFICE, ['--headless', '--convert-to', 'fods', '--outdir', dir, archivo], {
      env: { ...process.env, HOME: dir, LC_ALL: 'es_VE.UTF-8', LANG: 'es_VE.UTF-8' }, timeout: 60000, stdio: 'ignore',
    });
    const fods = readFileSync(join(dir, 'reportes.fods'), 'utf8');
    // Equal neighbouring cells are written once with a repeat count.
    const filas = [...fods.matchAll(/<table:table-row[^>]*>([\s\S]*?)<\/table:table-row>/g)].map(([, fila]) =>
      [...fila.matchAll(/<table:table-cell([^>]*)>([\s\S]*?)<\/table:table-cell>/g)].flatMap(([, attrs, cuerpo]) => {
        const celda = {
          tipo: (/office:value-type="(\w+)"/.exec(attrs) || [])[1],
          valor: (/office:value="([^"]+)"/.exec(attrs) || [])[1],
          texto: cuerpo.replace(/<[^>]+>/g, '').trim(),
        };
        return Array(Number((/table:number-columns-repeated="(\d+)"/.exec(attrs) || [])[1] || 1)).fill(celda);
      }));
    expect(filas).toHaveLength(7);
    expect(filas.slice(1).map((f) => f[0].texto)).toEqual([5, 4, 3, 2, 1, 0].map(etiqueta));
    const cur = filas[6];
    const prev = filas[5];
    for (const c of [...cur.slice(1), ...prev.slice(1)]) expect(c.tipo).toBe('float');
    // Ventas netas, Costo, …: 36.075 is 36,08 here, not 36075; 96.6364 is a number, not text.
    expect([cur[1].valor, cur[1].texto, cur[2].valor]).toEqual(['36.08', '36,08', '12.5']);
    expect([prev[1].valor, prev[1].texto]).toEqual(['96.64', '96,64']);
    expect([prev[5].valor, prev[5].texto]).toEqual(['56.64', '56,64']);
  }, 90000);
});
