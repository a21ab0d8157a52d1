import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { useState } from 'react';
import { render, screen, fireEvent, cleanup, within, act } from '@testing-library/react';
import { Balance } from './Balance.jsx';
import { productosIniciales } from '../model/catalogo.js';
import { store, localEngine, setEngine, cargarLocal } from '../store/store.js';
import { puenteFalso, instalarPuente } from '../test-support/puenteFalso.js';
import { hasta } from '../test-support/esperar.js';
import { setHost } from '../host/cliente.js';
import { parcialesDe } from '../shell/arranque.js';
import { K } from '../store/keys.js';

const NOW = new Date(2025, 2, 5, 16, 0).getTime();
const HOY = new Date(2025, 2, 5, 9, 7).getTime();
const AYER = new Date(2025, 2, 4, 18, 30).getTime();
// The three lists a return changes as stored: a new snapshot after each change.
let estado;
let oyentes = [];
const leerEstado = () => {
  estado = { ventas: store.get(K.ventas), productos: store.get(K.productos), devoluciones: store.get(K.devoluciones) };
};

// The screen over the store, its lists stored before it first draws.
function Pantalla({ ventas = [], gastos = [], imprimir = () => {} }) {
  useState(() => {
    store.set(K.ventas, ventas);
    store.set(K.gastos, gastos);
    store.set(K.productos, productosIniciales());
    store.set(K.devoluciones, []);
    leerEstado();
    oyentes = [K.ventas, K.productos, K.devoluciones].map((k) => store.suscribir(k, leerEstado));
  });
  return <Balance imprimirBalance={imprimir} />;
}

const linea = (productId, talla, color, qty, price, name) => ({ productId, talla, color, name, qty, price, cost: 0 });
const VENTA_HOY = { id: 1741183620123, ts: HOY, items: [linea(1, 'M', 'Rosa', 2, 22, 'Vestido midi floral (M · Rosa)'),
  linea(2, '28', 'Azul', 1, 26, 'Jean mom fit (28 · Azul)')], total: 70, cost: 29, method: 'mixto',
pagos: [{ m: 'pm', monto: 50 }, { m: 'efectivo', monto: 20 }], origen: 'Raruzu' };
const VENTA_AYER = { id: 1741127400555, ts: AYER, items: [linea(5, 'Único', 'Marrón', 1, 19, 'Cartera bandolera (Único · Marrón)')],
  total: 19, cost: 8, method: 'zelle', pagos: null, origen: 'Delivery' };

const cifras = () => Object.fromEntries(screen.getAllByTestId('cifra').map((c) => [c.children[0].textContent,
  c.children[1].textContent]));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  cleanup();
  for (const dejar of oyentes) dejar();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('Balance', () => {
  it('shows zeros and the empty texts with nothing in the period', () => {
    render(<Pantalla ventas={[{ ...VENTA_AYER, ts: new Date(2025, 1, 20).getTime() }]} />);
    expect(cifras()).toEqual({ Ventas: '$0.00', 'Costo de lo vendido': '-$0.00', Gastos: '-$0.00',
      'Ganancia neta': '$0.00' });
    expect(screen.getAllByText('Sin ventas en este período.')).toHaveLength(2);
    expect(screen.getByText('Sin ventas todavía.')).toBeTruthy();
    expect(screen.getByText('0 venta(s) · 0 prenda(s)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Este mes' }));
    expect(screen.getByText('Sin ventas todavía.')).toBeTruthy();
  });

  it('paints a loss from expenses alone in red', () => {
    render(<Pantalla gastos={[{ id: 1, ts: HOY, desc: 'Luz', monto: 12.5, method: 'pm' }]} />);
    const neta = screen.getAllByTestId('cifra').find((c) => c.textContent.startsWith('Ganancia neta'));
    expect(neta.children[1].textContent).toBe('$-12.50');
    expect(neta.children[1].style.color).toBe('rgb(229, 72, 77)');
  });

  it('shows the day and the month with their lists, best sellers and payment split', () => {
    render(<Pantalla ventas={[VENTA_HOY, VENTA_AYER]} />);
    expect(cifras()).toEqual({ Ventas: '$70.00', 'Costo de lo vendido': '-$29.00', Gastos: '-$0.00',
      'Ganancia neta': '$41.00' });
    const entradas = screen.getAllByTestId('venta');
    expect(entradas).toHaveLength(1);
    expect(within(entradas[0]).getByText('#20123 · 05 mar 09:07 · Raruzu')).toBeTruthy();
    expect(within(entradas[0]).getByText('2× Vestido midi floral (M · Rosa) · 1× Jean mom fit (28 · Azul)')).toBeTruthy();
    expect(screen.getAllByTestId('metodo').map((m) => m.textContent)).toEqual(['Pago Móvil$50.00', 'Efectivo $$20.00']);
    expect(screen.getAllByTestId('top').map((m) => m.textContent)).toEqual([
      '1👗Vestido midi floral2 und$44.00', '2👖Jean mom fit1 und$26.00']);
    expect(screen.getByText('1 venta(s) · 3 prenda(s)')).toBeTruthy();
    expect(screen.getByText('Úsalo para saber qué reponer primero.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Este mes' }));
    expect(screen.getByRole('button', { name: /Imprimir mes/ })).toBeTruthy();
    expect(cifras().Ventas).toBe('$89.00');
    expect(screen.getAllByTestId('venta')).toHaveLength(2);
    expect(screen.getByText('#00555 · 04 mar 18:30 · Delivery')).toBeTruthy();
    expect(screen.getByText('2 venta(s) · 4 prenda(s)')).toBeTruthy();
  });

  it('returns a sale only after the confirmation, putting its units back', () => {
    render(<Pantalla ventas={[VENTA_HOY, VENTA_AYER]} />);
    const antes = estado;
    const confirmar = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(screen.getByRole('button', { name: '↩ Devolver' }));
    expect(confirmar).toHaveBeenCalledWith('¿Devolver la venta #20123 por $70.00? El stock vuelve al inventario.');
    expect(estado).toEqual(antes);

    confirmar.mockReturnValue(true);
    const boton = screen.getByRole('button', { name: '↩ Devolver' });
    expect(boton.title).toBe('Devolver esta venta (repone el stock)');
    fireEvent.click(boton);
    expect(estado.ventas[0]).toEqual({ ...VENTA_HOY, devuelta: true, devueltaTs: NOW });
    expect(estado.ventas[1]).toBe(VENTA_AYER);
    expect(estado.devoluciones).toEqual([{ id: NOW, ts: NOW, ventaId: VENTA_HOY.id, total: 70, items: VENTA_HOY.items }]);
    expect(estado.productos[0].variants.map((x) => x.stock)).toEqual([0, 5, 2]);
    expect(estado.productos[1].variants.map((x) => x.stock)).toEqual([5, 2, 0]);

    expect(cifras()).toEqual({ Ventas: '$0.00', 'Costo de lo vendido': '-$0.00', Gastos: '-$0.00',
      'Devoluciones (1)': '$70.00', 'Ganancia neta': '$0.00' });
    const entrada = screen.getByTestId('venta');
    expect(entrada.style.opacity).toBe('0.55');
    expect(within(entrada).getByText('#20123 · 05 mar 09:07 · Raruzu').style.textDecoration).toBe('line-through');
    expect(within(entrada).getByText('$70.00').style.textDecoration).toBe('line-through');
    expect(within(entrada).getByText('Devuelta')).toBeTruthy();
    expect(within(entrada).queryByRole('button')).toBeNull();
    expect(screen.getAllByText('Sin ventas en este período.')).toHaveLength(2);
  });

  it('counts yesterday\'s sale returned today in the month, not today', () => {
    render(<Pantalla ventas={[{ ...VENTA_AYER, devuelta: true, devueltaTs: HOY }]} />);
    expect(cifras()['Devoluciones (1)']).toBeUndefined();
    expect(screen.getByText('Sin ventas todavía.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Este mes' }));
    expect(cifras()['Devoluciones (1)']).toBe('$19.00');
    expect(screen.getByText('Devuelta')).toBeTruthy();
  });

  it('prints the figures of the tab shown, with its period text', () => {
    const imprimir = vi.fn();
    render(<Pantalla ventas={[VENTA_HOY, VENTA_AYER]} imprimir={imprimir}
      gastos={[{ id: 1, ts: AYER, desc: 'Luz', monto: 5, method: 'pm' }]} />);
    fireEvent.click(screen.getByRole('button', { name: /Imprimir día/ }));
    expect(imprimir).toHaveBeenLastCalledWith({ periodo: 'Hoy · 05 de marzo', total: 70, costo: 29, gastos: 0, devol: 0,
      ganancia: 41, count: 1, porMetodo: [{ name: 'Pago Móvil', monto: 50 }, { name: 'Efectivo $', monto: 20 }] });
    fireEvent.click(screen.getByRole('button', { name: 'Este mes' }));
    fireEvent.click(screen.getByRole('button', { name: /Imprimir mes/ }));
    expect(imprimir).toHaveBeenLastCalledWith({ periodo: 'marzo de 2025', total: 89, costo: 37, gastos: 5, devol: 0,
      ganancia: 47, count: 2, porMetodo: [{ name: 'Pago Móvil', monto: 50 }, { name: 'Efectivo $', monto: 20 },
        { name: 'Zelle', monto: 19 }] });
  });

  it('finds a sale of last month by its number and returns it with the same confirmation and rules', () => {
    const FEB = new Date(2025, 1, 28, 17, 45).getTime();
    const VIEJA = { ...VENTA_AYER, id: 1740700000999, ts: FEB };
    const confirmar = vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<Pantalla ventas={[VENTA_HOY, VIEJA]} />);
    fireEvent.click(screen.getByRole('button', { name: 'Este mes' }));
    expect(screen.queryByText(/^#00999/)).toBeNull();
    fireEvent.change(screen.getByLabelText('Número de venta'), { target: { value: '#00999' } });
    const hallados = screen.getByTestId('hallados');
    expect(within(hallados).getAllByTestId('venta')).toHaveLength(1);
    expect(within(hallados).getByText('#00999 · 28 feb 17:45 · Delivery')).toBeTruthy();
    fireEvent.click(within(hallados).getByRole('button', { name: '↩ Devolver' }));
    expect(confirmar).toHaveBeenCalledWith('¿Devolver la venta #00999 por $19.00? El stock vuelve al inventario.');
    expect(estado.ventas[1]).toMatchObject({ id: VIEJA.id, devuelta: true, devueltaTs: NOW });
    expect(estado.devoluciones).toEqual([{ id: NOW, ts: NOW, ventaId: VIEJA.id, total: 19, items: VIEJA.items }]);
    expect(estado.productos[4].variants[0].stock).toBe(5);
    expect(within(screen.getByTestId('hallados')).getByText('Devuelta')).toBeTruthy();
    expect(within(screen.getByTestId('hallados')).queryByRole('button', { name: '↩ Devolver' })).toBeNull();
    fireEvent.change(screen.getByLabelText('Número de venta'), { target: { value: '' } });
    fireEvent.change(screen.getByLabelText('Fecha'), { target: { value: '2025-02-27' } });
    expect(screen.getByText('No hay ventas con ese número o fecha.')).toBeTruthy();
  });

  it('shows a sale whose total is stored damaged as such, without a return button', () => {
    render(<Pantalla ventas={[{ ...VENTA_HOY, total: null }]} />);
    const v = screen.getByTestId('venta');
    expect(within(v).getByText('⚠️ monto dañado')).toBeTruthy();
    expect(within(v).queryByRole('button', { name: '↩ Devolver' })).toBeNull();
  });

  it('with the host: the figures are the page\'s own at once; an older sale is looked for among the host\'s and returned there', async () => {
    const FEB = new Date(2025, 1, 28, 17, 45).getTime();
    const VIEJA = { ...VENTA_AYER, id: 1740700000999, ts: FEB };
    const OTRA = { ...VENTA_AYER, id: 1738000000999, ts: new Date(2025, 0, 27).getTime(), origen: 'Raruzu' };
    const ventas = [VENTA_HOY, VENTA_AYER, VIEJA, OTRA];
    const p = puenteFalso({ duenoDentro: true, pistas: { [K.ventas]: ventas.map((v) => v.ts) },
      store: { [K.ventas]: JSON.stringify(ventas), [K.productos]: JSON.stringify(productosIniciales()), [K.devoluciones]: '[]' } });
    // The host is slow to answer the search among the older sales.
    let soltar;
    const lenta = new Promise((r) => { soltar = r; });
    const invoke = p.invoke;
    p.invoke = async (c, ...a) => { if (c === 'store_rows') await lenta; return invoke(c, ...a); };
    instalarPuente(p, window, { parciales: parcialesDe(NOW) });
    try {
      expect(store.get(K.ventas)).toEqual([VENTA_HOY, VENTA_AYER]);
      render(<Balance imprimirBalance={() => {}} />);
      expect(cifras().Ventas).toBe('$70.00');
      const confirmar = vi.spyOn(window, 'confirm').mockReturnValue(true);
      fireEvent.change(screen.getByLabelText('Número de venta'), { target: { value: '#00999' } });
      const hallados = () => screen.getByTestId('hallados');
      expect(within(hallados()).getByRole('status').textContent).toBe('Buscando en las ventas anteriores…');
      expect(within(hallados()).queryAllByTestId('venta')).toHaveLength(0);
      soltar();
      await hasta(() => expect(within(hallados()).getAllByTestId('venta')).toHaveLength(2));
      expect(within(hallados()).queryByRole('status')).toBeNull();
      expect(within(hallados()).getAllByTestId('venta')[0].textContent).toContain('#00999 · 28 feb 17:45 · Delivery');
      fireEvent.click(within(hallados()).getAllByRole('button', { name: '↩ Devolver' })[0]);
      expect(confirmar).toHaveBeenCalledWith('¿Devolver la venta #00999 por $19.00? El stock vuelve al inventario.');
      await hasta(() => expect(within(hallados()).getByText('Devuelta')).toBeTruthy());
      await act(async () => { await store.flush(); });
      expect(JSON.parse(p.textos[K.ventas])).toEqual([VENTA_HOY, VENTA_AYER, { ...VIEJA, devuelta: true, devueltaTs: NOW }, OTRA]);
      expect(JSON.parse(p.textos[K.devoluciones])).toEqual([{ id: NOW, ts: NOW, ventaId: VIEJA.id, total: 19, items: VIEJA.items }]);
      expect(JSON.parse(p.textos[K.productos])[4].variants[0].stock).toBe(5);
      // The page's own sales are as they were: today's figures did not move.
      expect(store.get(K.ventas)).toEqual([VENTA_HOY, VENTA_AYER]);
      expect(cifras().Ventas).toBe('$70.00');
    } finally {
      cleanup();
      setHost(null);
      setEngine(localEngine);
      cargarLocal();
    }
  });
});
