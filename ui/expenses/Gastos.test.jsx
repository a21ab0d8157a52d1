import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { render, screen, fireEvent, cleanup, within } from '@testing-library/react';
import { Gastos } from './Gastos.jsx';
import { K } from '../store/keys.js';
import { store } from '../store/store.js';

const NOW = new Date(2025, 2, 5, 10, 30).getTime();

// The expenses as stored, read back after each of the screen's changes.
let actual;
let dejarDeOir = () => {};
function abrir(inicial = []) {
  store.set(K.gastos, inicial);
  actual = store.get(K.gastos);
  dejarDeOir = store.suscribir(K.gastos, () => { actual = store.get(K.gastos); });
  return render(<Gastos />);
}

const boton = (name) => screen.getByRole('button', { name });
const escribir = (el, value) => fireEvent.change(el, { target: { value } });
const campos = () => ({
  fijoDesc: screen.getByPlaceholderText('Ej: Alquiler del local'),
  desc: screen.getByPlaceholderText('Ej: Mercancía nueva, bolsas…'),
  montos: screen.getAllByLabelText(/^Monto/),
});

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  cleanup();
  dejarDeOir();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('Gastos', () => {
  it('starts with an empty fixed-cost card, an empty month and disabled buttons', () => {
    abrir();
    expect(screen.queryByText(/\/mes$/)).toBeNull();
    expect(screen.queryByText(/pendiente\(s\)/)).toBeNull();
    expect(screen.queryByText('✓ Todos los gastos fijos de este mes ya están registrados.')).toBeNull();
    expect(screen.getByText('Se definen una sola vez. Cada mes tocas “Registrar” y entran al balance de ese mes.')).toBeTruthy();
    expect(screen.getByText('Sin gastos este mes.')).toBeTruthy();
    expect(screen.getByText('Total: $0.00')).toBeTruthy();
    const { fijoDesc, desc, montos } = campos();
    expect(boton('＋ Agregar').disabled).toBe(true);
    expect(boton('Registrar gasto').disabled).toBe(true);
    // A description alone, or an amount of 0, keeps both refused.
    escribir(fijoDesc, 'Alquiler');
    escribir(montos[0], '0');
    escribir(desc, 'Bolsas');
    expect(boton('＋ Agregar').disabled).toBe(true);
    expect(boton('Registrar gasto').disabled).toBe(true);
    escribir(montos[1], '');
    expect(boton('Registrar gasto').disabled).toBe(true);
  });

  it('runs the fixed-cost cycle: add, register one, register the pending ones', () => {
    abrir();
    const { fijoDesc, montos } = campos();
    for (const [d, m] of [['Alquiler', '200'], ['Luz', '30.5'], ['Sueldo', '150']]) {
      escribir(fijoDesc, d);
      escribir(montos[0], m);
      fireEvent.click(boton('＋ Agregar'));
      vi.setSystemTime(Date.now() + 1);
    }
    expect(fijoDesc.value).toBe('');
    expect(montos[0].value).toBe('');
    expect(screen.getByText('Total: $380.50/mes')).toBeTruthy();
    expect(JSON.parse(localStorage.getItem(K.gastosfijos)).map((f) => f.desc)).toEqual(['Alquiler', 'Luz', 'Sueldo']);
    expect(actual).toEqual([]);
    expect(screen.getByText('Registrar los 3 fijo(s) pendiente(s) de este mes · $380.50')).toBeTruthy();

    const luz = screen.getAllByTestId('fijo')[1];
    expect(within(luz).getByText('$30.50 cada mes')).toBeTruthy();
    fireEvent.click(within(luz).getByRole('button', { name: 'Registrar este mes' }));
    expect(within(luz).getByText('✓ Este mes')).toBeTruthy();
    expect(actual).toHaveLength(1);
    expect(actual[0]).toMatchObject({ desc: 'Luz', monto: 30.5, method: 'fijo', mesKey: '2025-3' });

    fireEvent.click(boton('Registrar los 2 fijo(s) pendiente(s) de este mes · $350.00'));
    expect(actual.map((g) => g.desc)).toEqual(['Sueldo', 'Alquiler', 'Luz']);
    expect(screen.getAllByText('✓ Este mes')).toHaveLength(3);
    expect(screen.getByText('✓ Todos los gastos fijos de este mes ya están registrados.')).toBeTruthy();
    expect(screen.queryByText(/pendiente\(s\)/)).toBeNull();
    expect(screen.getByText('Total: $380.50')).toBeTruthy();
    expect(screen.getAllByText('05 mar · Gasto fijo')).toHaveLength(3);
  });

  it('turns a fixed cost registered last month back to pending', () => {
    localStorage.setItem(K.gastosfijos, JSON.stringify([{ id: 1, desc: 'Agua', monto: 10 }]));
    const feb = new Date(2025, 1, 28, 23, 0).getTime();
    abrir([{ id: feb + 0.5, ts: feb, desc: 'Agua', monto: 10, method: 'fijo', fijoId: 1,
      mesKey: '2025-2' }]);
    expect(boton('Registrar este mes')).toBeTruthy();
    expect(screen.getByText('Sin gastos este mes.')).toBeTruthy();
  });

  it('registers a one-off expense and keeps the chosen method for the next', () => {
    abrir();
    const { desc, montos } = campos();
    escribir(desc, '  Bolsas  ');
    escribir(montos[1], '12.5');
    fireEvent.click(boton('Zelle'));
    fireEvent.click(boton('Registrar gasto'));
    expect(actual).toEqual([{ id: NOW, ts: NOW, desc: 'Bolsas', monto: 12.5, method: 'zelle' }]);
    expect(desc.value).toBe('');
    expect(montos[1].value).toBe('');
    expect(boton('Zelle').getAttribute('aria-pressed')).toBe('true');
    const fila = screen.getByTestId('gasto');
    expect(within(fila).getByText('05 mar · Zelle')).toBeTruthy();
    expect(within(fila).getByText('-$12.50')).toBeTruthy();
    expect(fila.querySelector('svg')).not.toBeNull();
  });

  it('reads an amount with a decimal comma and says so; refuses other text and keeps the button off', () => {
    abrir();
    const { desc, montos } = campos();
    escribir(desc, 'Bolsas');
    escribir(montos[1], '7abc');
    expect(screen.getByRole('alert').textContent).toBe('Escribe solo el número, con coma o punto para los decimales (ej: 2,5).');
    expect(boton('Registrar gasto').disabled).toBe(true);
    fireEvent.click(boton('Registrar gasto'));
    expect(actual).toEqual([]);
    escribir(montos[1], '12,5');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('= $12.50')).toBeTruthy();
    fireEvent.click(boton('Registrar gasto'));
    expect(actual).toEqual([{ id: NOW, ts: NOW, desc: 'Bolsas', monto: 12.5, method: 'efectivo' }]);
  });

  it('shows an amount stored damaged as such, never as $0.00', () => {
    localStorage.setItem(K.gastosfijos, JSON.stringify([{ id: 9, desc: 'Alquiler', monto: null }]));
    abrir([{ id: 1, ts: NOW, desc: 'Raro', monto: 'abc', method: 'pm' }]);
    expect(within(screen.getByTestId('gasto')).getByText('⚠️ monto dañado')).toBeTruthy();
    expect(within(screen.getByTestId('fijo')).getByText('⚠️ monto dañado')).toBeTruthy();
  });

  it('shows the raw method and 💸 for an unknown method', () => {
    abrir([{ id: 1, ts: NOW, desc: 'Raro', monto: 3, method: 'trueque' }]);
    const fila = screen.getByTestId('gasto');
    expect(within(fila).getByText('05 mar · trueque')).toBeTruthy();
    expect(within(fila).getByText('💸')).toBeTruthy();
  });

  it('deletes an expense only after the confirmation', () => {
    const g = { id: 7, ts: NOW, desc: 'Luz', monto: 3, method: 'pm' };
    abrir([g]);
    const confirmar = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(boton('Borrar gasto'));
    expect(confirmar).toHaveBeenCalledWith('¿Borrar este gasto?');
    expect(actual).toEqual([g]);
    confirmar.mockReturnValue(true);
    fireEvent.click(boton('Borrar gasto'));
    expect(actual).toEqual([]);
    expect(screen.getByText('Sin gastos este mes.')).toBeTruthy();
  });

  it('removes a fixed cost only after the confirmation and keeps what it registered', () => {
    localStorage.setItem(K.gastosfijos, JSON.stringify([{ id: 1, desc: 'Agua', monto: 10 }]));
    const reg = { id: NOW + 0.3, ts: NOW, desc: 'Agua', monto: 10, method: 'fijo', fijoId: 1, mesKey: '2025-3' };
    abrir([reg]);
    const confirmar = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(boton('Quitar de los fijos'));
    expect(confirmar).toHaveBeenCalledWith('¿Quitar este gasto fijo? No se registrará más cada mes.');
    expect(screen.getAllByTestId('fijo')).toHaveLength(1);
    confirmar.mockReturnValue(true);
    fireEvent.click(boton('Quitar de los fijos'));
    expect(screen.queryAllByTestId('fijo')).toHaveLength(0);
    expect(JSON.parse(localStorage.getItem(K.gastosfijos))).toEqual([]);
    expect(actual).toEqual([reg]);
    const fila = screen.getByTestId('gasto');
    expect(within(fila).getByText('📌')).toBeTruthy();
    expect(within(fila).getByText('05 mar · Gasto fijo')).toBeTruthy();
  });
});
