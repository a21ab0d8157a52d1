import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { store, setEngine, localEngine } from '../store/store.js';
import { K } from '../store/keys.js';
import { setHost } from '../host/cliente.js';
import { puenteFalso } from '../test-support/puenteFalso.js';
import { IMPRESORA_TXT, ImpresoraRecibos } from './ImpresoraRecibos.jsx';

const selector = () => screen.getByLabelText('Impresora');
const opciones = () => [...selector().options].map((o) => [o.value, o.textContent]);
const rollo = (mm) => within(screen.getByRole('group', { name: 'Ancho del rollo' })).getByRole('button', { name: `${mm} mm` });
const listo = () => waitFor(() => expect(selector().disabled).toBe(false));

beforeEach(() => {
  localStorage.clear();
  setEngine(localEngine);
  setHost(null);
});
afterEach(cleanup);

describe('the receipt printer card', () => {
  it('lists the system printers, stores the one chosen with its roll, and prints a test receipt', async () => {
    setHost(puenteFalso({ impresoras: ['POS-58', 'Oficina'] }));
    const prueba = vi.fn();
    render(<ImpresoraRecibos imprimirPrueba={prueba} />);
    expect(screen.getByRole('status').textContent).toBe(IMPRESORA_TXT.buscando);
    await listo();
    expect(opciones()).toEqual([['', 'Ninguna: preguntar con el diálogo de impresión'], ['POS-58', 'POS-58 (predeterminada)'],
      ['Oficina', 'Oficina']]);
    expect(selector().value).toBe('');
    expect(rollo(80).getAttribute('aria-pressed')).toBe('true');

    fireEvent.change(selector(), { target: { value: 'POS-58' } });
    fireEvent.click(rollo(58));
    expect(store.get(K.impresora)).toEqual({ nombre: 'POS-58', rollo: 58 });
    expect(rollo(58).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Imprimir prueba' }));
    expect(prueba).toHaveBeenCalledTimes(1);
    fireEvent.change(selector(), { target: { value: '' } });
    expect(store.get(K.impresora)).toEqual({ nombre: '', rollo: 58 });
  });

  it('keeps a stored printer the system no longer lists, says so, and asks again on "Buscar de nuevo"', async () => {
    const p = puenteFalso({ impresoras: ['Oficina'] });
    setHost(p);
    store.set(K.impresora, { nombre: 'POS-80', rollo: 80 });
    render(<ImpresoraRecibos imprimirPrueba={() => {}} />);
    await listo();
    expect(selector().value).toBe('POS-80');
    expect(opciones().at(-1)).toEqual(['POS-80', 'POS-80 (no encontrada)']);
    fireEvent.click(screen.getByRole('button', { name: 'Buscar de nuevo' }));
    await listo();
    expect(p.de('printer_list')).toHaveLength(2);
    expect(store.get(K.impresora)).toEqual({ nombre: 'POS-80', rollo: 80 });
  });

  it.each([
    ['a host that prints only through the dialog', () => setHost(puenteFalso({ directa: false }))],
    ['no host', () => {}],
  ])('with %s it says the dialog prints, and the test receipt still prints', async (_, host) => {
    host();
    const prueba = vi.fn();
    render(<ImpresoraRecibos imprimirPrueba={prueba} />);
    expect(await screen.findByText(IMPRESORA_TXT.soloDialogo)).toBeTruthy();
    expect(screen.queryByLabelText('Impresora')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Imprimir prueba' }));
    expect(prueba).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ impresoras: [] }, IMPRESORA_TXT.sinImpresoras],
    [{ rechaza: (c) => c === 'printer_list' }, IMPRESORA_TXT.fallo('rechazado: printer_list')],
  ])('says when the system has no printer or cannot list them (%#)', async (opciones, texto) => {
    setHost(puenteFalso(opciones));
    render(<ImpresoraRecibos imprimirPrueba={() => {}} />);
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe(texto));
  });
});
