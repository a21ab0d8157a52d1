// Expenses, fixed costs, the balance and a return, end to end in serve mode. The two sales are
// seeded into the store before the page loads, through the host's store command, so this test
// does not depend on the sale screen.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { NOMBRE_COPIA, fijarReloj, launchBrowser, leerCopia, newPage, startServe } from './harness.js';
import { abrirDueno, desbloquear, irA, leerStore } from './ui-helpers.js';

// The figures are the day's and the month's: the file runs at ten in the morning of the clock's
// day, so neither turns over while it runs.
fijarReloj(new Date().setHours(10, 0, 0, 0));

let srv;
let browser;
let page;

const NOW = Date.now();
const inicioMes = (ts) => { const d = new Date(ts); return new Date(d.getFullYear(), d.getMonth(), 1).getTime(); };
const inicioDia = (ts) => { const d = new Date(ts); return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(); };
const mesKey = (ts) => { const d = new Date(ts); return `${d.getFullYear()}-${d.getMonth() + 1}`; };

// Both today's sales a moment after midnight (or just before now, when the test runs at 00:00),
// and one of last month that neither tab may count.
const HOY = Math.min(inicioDia(NOW) + 60000, NOW - 2000);
const linea = (productId, talla, color, name, qty, price, cost) => ({ productId, talla, color, name, qty, price, cost });
const VENTA_SPLIT = { id: HOY + 1000, ts: HOY + 1000,
  items: [linea(1, 'M', 'Rosa', 'Vestido midi floral (M · Rosa)', 1, 22, 9), linea(3, 'S', 'Beige', 'Franela oversize (S · Beige)', 2, 13, 5)],
  total: 48, cost: 19, method: 'mixto', pagos: [{ m: 'pm', monto: 20 }, { m: 'efectivo', monto: 28 }], origen: 'Raruzu',
  subtotal: 48, descuento: 0, iva: 0, empaque: 0, bcv: 92.47 };
const VENTA_ZELLE = { id: HOY, ts: HOY,
  items: [linea(2, '28', 'Azul', 'Jean mom fit (28 · Azul)', 2, 26, 11)],
  total: 52, cost: 22, method: 'zelle', pagos: null, origen: 'Delivery',
  subtotal: 52, descuento: 0, iva: 0, empaque: 0, bcv: 92.47 };
const VIEJA = { ...VENTA_ZELLE, id: inicioMes(NOW) - 3600e3, ts: inicioMes(NOW) - 3600e3, total: 500, cost: 100 };

const invoke = (command, args) => page.evaluate(([c, a]) => window.velkHost.invoke(c, a), [command, args]);
const cifras = () => page.getByTestId('cifra').allInnerTexts()
  .then((ts) => ts.map((t) => t.replace(/\s*\n\s*/g, ' ')));

beforeAll(async () => {
  srv = await startServe();
  browser = await launchBrowser();
  page = await newPage(browser, srv.url);
  // Let the shell's first writes land, then seed the sales and load again from the store.
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
  await vi.waitFor(async () => expect((await leerStore(page)).raruzu_ventas).toBeInstanceOf(Array), { timeout: 15000, interval: 100 });
  await abrirDueno(page);
  await invoke('store_import', { textos: { raruzu_ventas: JSON.stringify([VENTA_SPLIT, VENTA_ZELLE, VIEJA]) } });
  await page.reload({ waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await srv?.stop();
});

describe('expenses, balance and a return in serve mode', () => {
  it('registers a fixed cost for this month and a one-off expense', async () => {
    await irA(page, 'Gastos');
    await desbloquear(page);
    const montos = page.getByLabel(/^Monto/);
    await page.getByPlaceholder('Ej: Alquiler del local').fill('  Alquiler ');
    await montos.nth(0).fill('100');
    await page.getByRole('button', { name: '＋ Agregar' }).click();
    await expect.poll(() => page.getByText('Total: $100.00/mes').count()).toBe(1);
    await page.getByRole('button', { name: 'Registrar este mes' }).click();
    await page.getByText('✓ Todos los gastos fijos de este mes ya están registrados.').waitFor();

    await page.getByPlaceholder('Ej: Mercancía nueva, bolsas…').fill('Bolsas');
    await montos.nth(1).fill('12.5');
    const registrar = page.getByRole('button', { name: 'Registrar gasto' });
    await page.getByRole('button', { name: 'Pago Móvil' }).click();
    await registrar.click();
    await page.getByText('Total: $112.50', { exact: true }).waitFor();
    await expect.poll(() => registrar.isDisabled()).toBe(true);

    await expect.poll(async () => (await leerStore(page)).raruzu_gastos?.length).toBe(2);
    const s = await leerStore(page);
    const [fijo] = s.raruzu_gastosfijos;
    expect(s.raruzu_gastosfijos).toEqual([{ id: fijo.id, desc: 'Alquiler', monto: 100 }]);
    const [puntual, registrado] = s.raruzu_gastos;
    expect(puntual).toEqual({ id: puntual.ts, ts: puntual.ts, desc: 'Bolsas', monto: 12.5, method: 'pm' });
    expect(registrado).toEqual({ id: registrado.id, ts: registrado.ts, desc: 'Alquiler', monto: 100, method: 'fijo',
      fijoId: fijo.id, mesKey: mesKey(registrado.ts) });
    expect(registrado.id - registrado.ts).toBeGreaterThanOrEqual(0);
    expect(registrado.id - registrado.ts).toBeLessThan(1);
    expect(puntual.ts).toBeGreaterThanOrEqual(registrado.ts);
  });

  it('shows the day and month figures, returns a sale and stores the three changes', async () => {
    await irA(page, 'Balance');
    await page.getByText('Cuánto vendiste, cuánto gastaste y cuánto te queda limpio.').waitFor();
    await expect.poll(cifras).toEqual(['Ventas $100.00', 'Costo de lo vendido -$41.00', 'Gastos -$112.50',
      'Ganancia neta $-53.50']);
    await expect.poll(() => page.getByTestId('venta').count()).toBe(2);

    const entrada = page.getByTestId('venta').filter({ hasText: 'Delivery' });
    const antes = await leerStore(page);
    const textoDialogo = `¿Devolver la venta #${String(HOY).slice(-5)} por $52.00? El stock vuelve al inventario.`;

    // Declining changes nothing: once the question is answered, nothing else happens.
    const rehusada = page.waitForEvent('dialog').then(async (d) => { await d.dismiss(); return d.message(); });
    await entrada.getByRole('button', { name: '↩ Devolver' }).click();
    expect(await rehusada).toBe(textoDialogo);
    expect((await cifras())[0]).toBe('Ventas $100.00');
    expect(await entrada.getByText('Devuelta').count()).toBe(0);
    const despuesNo = await leerStore(page);
    for (const k of ['raruzu_ventas', 'raruzu_productos', 'raruzu_devoluciones']) expect(despuesNo[k]).toEqual(antes[k]);

    let mensaje = '';
    page.once('dialog', (d) => { mensaje = d.message(); d.accept(); });
    await entrada.getByRole('button', { name: '↩ Devolver' }).click();
    await entrada.getByText('Devuelta').waitFor();
    expect(mensaje).toBe(textoDialogo);

    const esperadas = ['Ventas $48.00', 'Costo de lo vendido -$19.00', 'Gastos -$112.50', 'Devoluciones (1) $52.00',
      'Ganancia neta $-83.50'];
    await expect.poll(cifras).toEqual(esperadas);
    await expect.poll(() => page.getByTestId('metodo').allInnerTexts()).toEqual(['Pago Móvil\n$20.00', 'Efectivo $\n$28.00']);
    await page.getByText('1 venta(s) · 3 prenda(s)').waitFor();

    await page.getByRole('button', { name: 'Este mes', exact: true }).click();
    await page.getByRole('button', { name: /Imprimir mes/ }).waitFor();
    await expect.poll(cifras).toEqual(esperadas);
    await expect.poll(() => page.getByTestId('venta').count()).toBe(2);

    await expect.poll(async () => (await leerStore(page)).raruzu_devoluciones?.length).toBe(1);
    const s = await leerStore(page);
    const [dev] = s.raruzu_devoluciones;
    expect(dev).toEqual({ id: dev.ts, ts: dev.ts, ventaId: VENTA_ZELLE.id, total: 52, items: VENTA_ZELLE.items });
    expect(dev.ts).toBeGreaterThanOrEqual(NOW);
    expect(s.raruzu_ventas).toEqual([VENTA_SPLIT, { ...VENTA_ZELLE, devuelta: true, devueltaTs: dev.ts }, VIEJA]);
    const stock = (ps, id) => ps.find((p) => p.id === id).variants.map((x) => x.stock);
    expect(stock(s.raruzu_productos, 2)).toEqual(stock(antes.raruzu_productos, 2).map((n, i) => (i === 0 ? n + 2 : n)));
    expect(stock(s.raruzu_productos, 1)).toEqual(stock(antes.raruzu_productos, 1));
    expect(s.raruzu_gastos).toEqual(antes.raruzu_gastos);
  });

  it('after a restart the page holds this month alone: last month\'s sale, found by its number among the host\'s, is returned there', async () => {
    // The first start gave the host the moments of the sales it held: this one loads the month alone.
    const comandos = [];
    const anotar = (r) => {
      const c = r.headers()['x-velk-comando'];
      if (c) comandos.push(c);
    };
    page.on('request', anotar);
    try {
      await page.reload({ waitUntil: 'load' });
      await irA(page, 'Balance');
      await desbloquear(page);
      await expect.poll(() => page.getByTestId('venta').count()).toBe(2);
      expect(comandos.filter((c) => c === 'store_rows' || c === 'store_period')).toEqual([]);
      await page.getByLabel('Número de venta').fill(String(VIEJA.id).slice(-5));
      const entrada = page.getByTestId('hallados').getByTestId('venta');
      await entrada.filter({ hasText: '$500.00' }).waitFor();
      expect(comandos).toContain('store_rows');
      page.once('dialog', (d) => d.accept());
      await entrada.getByRole('button', { name: '↩ Devolver' }).click();
      await entrada.getByText('Devuelta').waitFor();
      await expect.poll(async () => (await leerStore(page)).raruzu_devoluciones?.length).toBe(2);
      const s = await leerStore(page);
      const [dev] = s.raruzu_devoluciones;
      expect(dev).toEqual({ id: dev.ts, ts: dev.ts, ventaId: VIEJA.id, total: 500, items: VIEJA.items });
      expect(s.raruzu_ventas.map((v) => v.id)).toEqual([VENTA_SPLIT.id, VENTA_ZELLE.id, VIEJA.id]);
      expect(s.raruzu_ventas[2]).toEqual({ ...VIEJA, devuelta: true, devueltaTs: dev.ts });
      // This month's figures did not move: the sale was last month's.
      await expect.poll(() => cifras().then((c) => c[0])).toBe('Ventas $48.00');
    } finally {
      page.off('request', anotar);
    }
  });

  it('last month\'s sale, once returned, cannot be returned again: found anew after a reload it shows returned, and every list holds each record once', async () => {
    await page.reload({ waitUntil: 'load' });
    await irA(page, 'Balance');
    await desbloquear(page);
    await page.getByLabel('Número de venta').fill(String(VIEJA.id).slice(-5));
    const entrada = page.getByTestId('hallados').getByTestId('venta').filter({ hasText: '$500.00' });
    await entrada.getByText('Devuelta').waitFor();
    expect(await entrada.getByRole('button', { name: '↩ Devolver' }).count()).toBe(0);
    // The host's whole lists, not the page's part of them.
    const s = await leerStore(page);
    expect(s.raruzu_ventas.map((v) => v.id)).toEqual([VENTA_SPLIT.id, VENTA_ZELLE.id, VIEJA.id]);
    expect(s.raruzu_devoluciones.map((d) => d.ventaId).sort()).toEqual([VIEJA.id, VENTA_ZELLE.id].sort());
    expect(s.raruzu_ventas[2]).toMatchObject({ ...VIEJA, devuelta: true });
  });

  it('"Respaldar ahora" and an export, made while the page holds this month alone, hold every sale and return of the store', async () => {
    const s = await leerStore(page);
    const iguales = (data) => {
      const lista = (v) => (typeof v === 'string' ? JSON.parse(v) : v);
      expect(lista(data.raruzu_ventas)).toEqual(s.raruzu_ventas);
      expect(lista(data.raruzu_devoluciones)).toEqual(s.raruzu_devoluciones);
      expect(lista(data.raruzu_gastos)).toEqual(s.raruzu_gastos);
    };
    // The owner's session is still open from the search above.
    await irA(page, 'Administrador');
    const carpeta = join(srv.dataHome, 'com.velk.raruzu', 'copias');
    const antes = existsSync(carpeta) ? readdirSync(carpeta).filter((n) => NOMBRE_COPIA.test(n)) : [];
    await page.getByRole('button', { name: 'Respaldar ahora' }).click();
    await page.getByText('Copia guardada ✓').waitFor();
    const nueva = readdirSync(carpeta).filter((n) => NOMBRE_COPIA.test(n) && !antes.includes(n)).sort().at(-1);
    iguales(leerCopia(join(carpeta, nueva)).data);

    const exportado = await page.evaluate(async () => {
      const r = await window.velkHost.invoke('export_prepare', { nombre: 'VELK-tienda-respaldo.json', indent: 0, cabecera: { app: 'VELK' } });
      return (await fetch(r.url, { credentials: 'same-origin' })).text();
    });
    iguales(JSON.parse(exportado).data);
  });
});
