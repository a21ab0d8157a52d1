import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { VentasAbiertas } from './VentasAbiertas.jsx';
import { cancelarPorGuardar } from './acciones.js';
import { PENDIENTE, anotarPendiente, leerPendientes } from './pendientes.js';
import { REINTENTO_MS } from '../host/motorHost.js';
import { FALLOS } from '../host/cliente.js';
import { AVISO } from '../store/avisos.js';
import { K } from '../store/keys.js';
import { localEngine, setEngine } from '../store/store.js';
import { nroVenta } from '../model/ventas.js';
import { instalarPuente, puenteFalso } from '../test-support/puenteFalso.js';

afterEach(() => {
  cleanup();
  cancelarPorGuardar();
  setEngine(localEngine);
  vi.useRealTimers();
  localStorage.clear();
});

const PRODUCTO = { id: 1, name: 'Blusa', cat: 'Tops', price: 10, cost: 4, variants: [{ talla: 'M', color: 'Negro', stock: 5 }] };
const venta = (id) => ({ id, ts: id, total: 10, method: 'efectivo', pagos: null,
  items: [{ productId: 1, talla: 'M', color: 'Negro', name: 'Blusa (M · Negro)', qty: 1, price: 10, cost: 4 }] });

/** A start on the fake host, with sales a page before this one kept in the page's own storage. */
function arrancarCon({ guardadas = [], pendientes = [], rechaza } = {}) {
  const p = instalarPuente(puenteFalso({ rechaza, store: { [K.productos]: JSON.stringify([PRODUCTO]), [K.ventas]: '[]' } }));
  for (const v of guardadas) p.invoke('sale_record', { venta: JSON.stringify(v), stock: [], at: [] });
  for (const [v, estado] of pendientes) anotarPendiente(v.id, JSON.stringify(v), estado);
  render(<VentasAbiertas />);
  return p;
}
const lineas = () => screen.getAllByTestId('venta-abierta').map((e) => e.firstChild.textContent);
const stockEnHost = (p) => JSON.parse(p.mapa.get(K.productos))[0].variants[0].stock;

// The next page after a program that died or restarted: every sale a page kept is told, stored or not.
describe('the sales a page before this one left pending', () => {
  // [what, the start, what the cashier reads, sales the host holds after, what stays kept once read]
  it.each([
    ['sent and stored before the program went', { guardadas: [venta(101)], pendientes: [[venta(101), PENDIENTE.enviada]] },
      AVISO.ventaSiGuardada(nroVenta(101)), [101], []],
    ['sent to a program that never got it', { pendientes: [[venta(102), PENDIENTE.enviada]] },
      AVISO.ventaNoSeGuardo(nroVenta(102)), [], []],
    ['refused by a full disk, and there is room now: stored now', { pendientes: [[venta(103), PENDIENTE.porGuardar]] },
      AVISO.ventaSiGuardada(nroVenta(103)), [103], []],
    ['refused by a full disk, which is still full', { pendientes: [[venta(104), PENDIENTE.porGuardar]], rechaza: (c) => c === 'sale_record' && FALLOS.sinEspacio },
      AVISO.ventaPorGuardar(nroVenta(104)), [], [PENDIENTE.porGuardar]],
  ])('%s', async (_, caso, linea, enHost, quedan) => {
    const p = arrancarCon(caso);
    await screen.findByRole('alertdialog', { name: AVISO.ventasAbiertas });
    expect(lineas()).toEqual([linea]);
    expect(JSON.parse(p.mapa.get(K.ventas)).map((v) => v.id)).toEqual(enHost);
    fireEvent.click(screen.getByRole('button', { name: AVISO.entendido }));
    // Told once: only a sale still waiting for room stays kept.
    expect(leerPendientes().map((x) => x.estado)).toEqual(quedan);
    expect(await p.invoke('sale_status', {})).toEqual({ ventas: [] });
  });

  it('a sale kept while the disk is full is stored by itself once there is room, once, with its stock', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    let lleno = true;
    const p = arrancarCon({ pendientes: [[venta(105), PENDIENTE.porGuardar]], rechaza: (c) => c === 'sale_record' && lleno && FALLOS.sinEspacio });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(lineas()).toEqual([AVISO.ventaPorGuardar(nroVenta(105))]);
    fireEvent.click(screen.getByRole('button', { name: AVISO.entendido }));
    lleno = false;
    await act(() => vi.advanceTimersByTimeAsync(REINTENTO_MS));
    expect(JSON.parse(p.mapa.get(K.ventas))).toEqual([venta(105)]);
    expect(stockEnHost(p)).toBe(4);
    expect(leerPendientes()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(REINTENTO_MS * 3));
    expect(JSON.parse(p.mapa.get(K.ventas))).toHaveLength(1);
  });

  it('sales rung while the program ran on (only the screen started again) are told as a reload, not a close', async () => {
    const ahora = Date.now() + 1000;
    arrancarCon({ pendientes: [[{ ...venta(107), id: ahora, ts: ahora }, PENDIENTE.enviada]] });
    await screen.findByRole('alertdialog', { name: AVISO.ventasAbiertasRecarga });
    expect(screen.queryByText(AVISO.ventasAbiertas)).toBeNull();
  });

  it('a sale the host heard announced and the page kept too is told once', async () => {
    const p = arrancarCon({ pendientes: [[venta(106), PENDIENTE.enviada]] });
    await p.invoke('sale_announce', { venta: JSON.stringify(venta(106)) });
    cleanup();
    render(<VentasAbiertas />);
    await screen.findByRole('alertdialog', { name: AVISO.ventasAbiertas });
    expect(lineas()).toEqual([AVISO.ventaNoSeGuardo(nroVenta(106))]);
  });
});
