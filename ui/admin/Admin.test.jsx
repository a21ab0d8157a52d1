import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { defaultOf, K } from '../store/keys.js';
import { store } from '../store/store.js';
import { Admin } from './Admin.jsx';
import { logoDeArchivo } from './logo.js';

vi.mock('./logo.js', async (orig) => ({ ...(await orig()), logoDeArchivo: vi.fn() }));

// Saturday 6 December 2025, 15:30 local time.
const NOW = new Date(2025, 11, 6, 15, 30).getTime();
const hoy = (h, m = 0) => new Date(2025, 11, 6, h, m).getTime();

// The screen over the store, its records stored before it first draws; `espias.estado` reads the
// settings back as stored.
function Pantalla({ inicio = {}, espias = {} }) {
  useState(() => {
    store.set(K.perfil, inicio.perfil ?? defaultOf(K.perfil));
    store.set(K.taxcfg, inicio.taxCfg ?? defaultOf(K.taxcfg));
    store.set(K.empaque, inicio.empaqueCfg ?? defaultOf(K.empaque));
    store.set(K.ventas, inicio.ventas ?? []);
    store.set(K.gastos, inicio.gastos ?? []);
    store.set(K.devoluciones, inicio.devoluciones ?? []);
  });
  espias.estado = {
    get perfil() { return store.get(K.perfil); },
    get taxCfg() { return store.get(K.taxcfg); },
    get empaqueCfg() { return store.get(K.empaque); },
  };
  return (
    <Admin motorPin={{}} onLock={espias.onLock ?? (() => {})} imprimirCierre={espias.imprimir ?? (() => {})}
      imprimirPrueba={espias.prueba ?? (() => {})} />
  );
}

beforeEach(() => { localStorage.clear(); });
afterEach(() => { cleanup(); vi.useRealTimers(); vi.clearAllMocks(); });

describe('Admin layout', () => {
  it('shows every section in order and "Bloquear" runs the lock action', () => {
    const onLock = vi.fn();
    const { container } = render(<Pantalla espias={{ onLock }} />);
    const titulos = ['🏪 Perfil de la tienda', '📅 Cierre del día', '💱 Tasa BCV', '🧾 IVA', '🛍️ Bolsa / Delivery',
      '🖨️ Impresora de recibos', '🔐 Seguridad', '💾 Respaldo de datos', '💾 Copia de seguridad', '🗑️ Datos del negocio'];
    const texto = container.textContent;
    const donde = titulos.map((t) => texto.indexOf(t));
    expect(donde.every((i) => i >= 0)).toBe(true);
    expect([...donde].sort((a, b) => a - b)).toEqual(donde);
    expect(container.firstChild.style.maxWidth).toBe('720px');
    fireEvent.click(screen.getByRole('button', { name: 'Bloquear' }));
    expect(onLock).toHaveBeenCalledTimes(1);
  });
});

describe('business profile', () => {
  it('writes the whole record on every keystroke, exactly as typed', () => {
    const espias = {};
    render(<Pantalla espias={espias} inicio={{ perfil: { ...defaultOf(K.perfil), tel: '0412' } }} />);
    fireEvent.change(screen.getByPlaceholderText('Ej: Boutique Valentina'), { target: { value: '  <b>Mi tienda</b> ' } });
    fireEvent.change(screen.getByLabelText('Instagram (opcional)'), { target: { value: '@x' } });
    expect(espias.estado.perfil).toEqual({ nombre: '  <b>Mi tienda</b> ', rif: '', tel: '0412', dir: '', ig: '@x', logo: '' });
    expect(screen.getByLabelText('Nombre de la tienda').value).toBe('  <b>Mi tienda</b> ');
  });

  it.each([
    ['RIF (opcional)', 'J-12345678-9'], ['Teléfono', '0412-0000000'],
    ['Dirección', 'C.C. Ejemplo, local 12, Valencia'], ['Instagram (opcional)', '@tu_raruzu'],
  ])('the field "%s" has the placeholder "%s"', (label, ph) => {
    render(<Pantalla />);
    expect(screen.getByLabelText(label).placeholder).toBe(ph);
  });

  it('stores the picked logo, resets the picker, and a file that is not an image changes nothing', async () => {
    const espias = {};
    render(<Pantalla espias={espias} />);
    const picker = screen.getByTestId('logo-archivo');
    expect(screen.getByText('sin logo')).toBeTruthy();

    logoDeArchivo.mockResolvedValueOnce(null);
    fireEvent.change(picker, { target: { files: [new File(['hola'], 'nota.txt', { type: 'text/plain' })] } });
    await waitFor(() => expect(logoDeArchivo).toHaveBeenCalledTimes(1));
    // Its answer taken: act returns once the screen has done with it.
    await act(() => logoDeArchivo.mock.results[0].value);
    expect(espias.estado.perfil.logo).toBe('');
    expect(screen.getByText('sin logo')).toBeTruthy();
    expect(picker.value).toBe('');

    logoDeArchivo.mockResolvedValueOnce('data:image/png;base64,AAA');
    fireEvent.change(picker, { target: { files: [new File(['x'], 'logo.png', { type: 'image/png' })] } });
    await screen.findByRole('button', { name: 'Cambiar logo' });
    expect(espias.estado.perfil.logo).toBe('data:image/png;base64,AAA');
    expect(screen.getByAltText('Logo').getAttribute('src')).toBe('data:image/png;base64,AAA');
    expect(picker.value).toBe('');

    fireEvent.click(screen.getByRole('button', { name: 'Quitar' }));
    expect(espias.estado.perfil.logo).toBe('');
    expect(screen.getByText('sin logo')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Subir logo' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Quitar' })).toBeNull();
  });

  it('does not fetch a logo that is not an inline picture', () => {
    render(<Pantalla inicio={{ perfil: { ...defaultOf(K.perfil), logo: 'https://ejemplo.invalid/x.png' } }} />);
    expect(screen.queryByAltText('Logo')).toBeNull();
    expect(screen.getByRole('button', { name: 'Quitar' })).toBeTruthy();
  });
});

describe('IVA and bag settings', () => {
  it('switching IVA off hides the rate and keeps it; clearing the rate stores 0', () => {
    const espias = {};
    render(<Pantalla espias={espias} inicio={{ taxCfg: { ...defaultOf(K.taxcfg), ivaOn: true, ivaPct: 12 } }} />);
    expect(screen.getByLabelText(/^Porcentaje de IVA/).value).toBe('12');
    fireEvent.click(screen.getByText('Cobrar IVA en las ventas'));
    expect(espias.estado.taxCfg).toMatchObject({ ivaOn: false, ivaPct: 12, servPct: 10 });
    expect(screen.queryByLabelText(/^Porcentaje de IVA/)).toBeNull();
    fireEvent.click(screen.getByRole('switch'));
    fireEvent.change(screen.getByLabelText(/^Porcentaje de IVA/), { target: { value: '' } });
    expect(espias.estado.taxCfg).toMatchObject({ ivaOn: true, ivaPct: 0 });
    // The cleared field stays empty while the owner types (its placeholder reads 0).
    expect(screen.getByLabelText(/^Porcentaje de IVA/).value).toBe('');
    expect(screen.getByLabelText(/^Porcentaje de IVA/).placeholder).toBe('0');
    fireEvent.change(screen.getByLabelText(/^Porcentaje de IVA/), { target: { value: '8.5' } });
    expect(espias.estado.taxCfg.ivaPct).toBe(8.5);
  });

  it('takes the IVA rate with a decimal comma and refuses one beyond 100 without storing it', () => {
    const espias = {};
    render(<Pantalla espias={espias} inicio={{ taxCfg: { ...defaultOf(K.taxcfg), ivaOn: true, ivaPct: 12 } }} />);
    const campo = screen.getByLabelText(/^Porcentaje de IVA/);
    fireEvent.change(campo, { target: { value: '8,' } });
    expect(campo.value).toBe('8,');
    fireEvent.change(campo, { target: { value: '8,5' } });
    expect(campo.value).toBe('8,5');
    expect(espias.estado.taxCfg.ivaPct).toBe(8.5);
    expect(screen.getByText('= 8.50%')).toBeTruthy();
    fireEvent.change(campo, { target: { value: '160' } });
    expect(screen.getByRole('alert').textContent).toBe('Porcentaje demasiado alto: el máximo es 100%.');
    expect(espias.estado.taxCfg.ivaPct).toBe(8.5);
  });

  it.each([['0.75', '0.75'], ['0,75', '0,75'], ['', '']])('typing "%s" as the bag price stores the text "%s"', (typed, stored) => {
    const espias = {};
    render(<Pantalla espias={espias} />);
    fireEvent.change(screen.getByLabelText(/^Precio de la bolsa\/envío/), { target: { value: typed } });
    expect(espias.estado.empaqueCfg).toEqual({ modo: 'cobrar', precio: stored });
  });

  it.each([['abc'], ['1e308'], ['2.000,50']])('a bag price typed as "%s" is refused and not stored', (typed) => {
    const espias = {};
    render(<Pantalla espias={espias} />);
    fireEvent.change(screen.getByLabelText(/^Precio de la bolsa\/envío/), { target: { value: typed } });
    expect(screen.getByRole('alert')).toBeTruthy();
    expect(espias.estado.empaqueCfg).toEqual({ modo: 'cobrar', precio: 0.5 });
  });

  it('the bag mode buttons set the mode and show which one is current', () => {
    const espias = {};
    render(<Pantalla espias={espias} />);
    const costo = screen.getByRole('button', { name: 'Lo asume la tienda (costo)' });
    expect(costo.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(costo);
    expect(espias.estado.empaqueCfg.modo).toBe('costo');
    expect(costo.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Se le cobra al cliente' }));
    expect(espias.estado.empaqueCfg.modo).toBe('cobrar');
  });
});

describe('daily closing section', () => {
  beforeEach(() => { vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] }); vi.setSystemTime(NOW); });

  const ventas = [
    { id: 3, ts: hoy(11), total: 30, subtotal: 30, iva: 0, cost: 12, method: 'pm', pagos: [{ m: 'pm', monto: 10 }, { m: 'efectivo', monto: 20 }] },
    { id: 2, ts: hoy(10), total: 11.6, subtotal: 10, iva: 1.6, cost: 3, method: 'zelle', pagos: null },
    { id: 1, ts: hoy(9), total: 50, subtotal: 50, cost: 20, method: 'efectivo', devuelta: true },
  ];
  const gastos = [{ ts: hoy(8), monto: 5 }];
  const devoluciones = [{ ts: hoy(12), total: 50 }];

  it('shows the live figures, closes the day into the store and prints the record', () => {
    const imprimir = vi.fn();
    render(<Pantalla inicio={{ ventas, gastos, devoluciones }} espias={{ imprimir }} />);
    const sec = screen.getByText('📅 Cierre del día').parentElement;
    expect(sec.textContent).toContain('Ventas$41.60');
    expect(sec.textContent).toContain('Costo-$15.00');
    expect(sec.textContent).toContain('Gastos-$5.00');
    expect(sec.textContent).toContain('Neta$21.60');
    expect(within(sec).queryByText(/Último cierre de hoy/)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Imprimir cierre' }));
    expect(imprimir.mock.calls[0][0]).toMatchObject({ fecha: 'sábado, 06 de diciembre', tVentas: 41.6, tDevol: 50 });
    expect(imprimir.mock.calls[0][0]).not.toHaveProperty('dia');
    expect(localStorage.getItem(K.cierres)).toBe('[]');

    fireEvent.click(screen.getByRole('button', { name: '📅 Hacer cierre del día' }));
    const modal = screen.getByRole('dialog', { name: 'Cierre del día ✓' });
    const lineas = modal.textContent;
    for (const t of ['sábado, 06 de diciembre', 'Ventas del día2', 'Total vendido$41.60', 'IVA cobrado$1.60',
      'Costo de mercancía-$15.00', 'Gastos-$5.00', 'Devoluciones$50.00', 'Ganancia neta$21.60',
      'Por forma de pago', 'Pago Móvil$10.00', 'Efectivo $$20.00', 'Zelle$11.60']) {
      expect(lineas).toContain(t);
    }
    const guardados = JSON.parse(localStorage.getItem(K.cierres));
    expect(guardados).toHaveLength(1);
    expect(guardados[0]).toMatchObject({ id: NOW, ts: NOW, dia: 'Sat Dec 06 2025', neta: 21.6 });

    fireEvent.click(within(modal).getByRole('button', { name: 'Imprimir' }));
    expect(imprimir).toHaveBeenLastCalledWith(guardados[0]);
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.click(within(modal).getByRole('button', { name: 'Listo' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('✓ Último cierre de hoy: 15:30 · neta $21.60. Puedes volver a cerrarlo y se actualiza.')).toBeTruthy();
  });

  it('an empty day closes to zeros: no IVA, returns or payment block, and a green net', () => {
    render(<Pantalla />);
    fireEvent.click(screen.getByRole('button', { name: '📅 Hacer cierre del día' }));
    const modal = screen.getByRole('dialog');
    expect(modal.textContent).not.toMatch(/IVA cobrado|Devoluciones|Por forma de pago/);
    const neta = within(modal).getByText('Ganancia neta').nextSibling;
    expect(neta.textContent).toBe('$0.00');
    expect(neta.style.color).toBe('rgb(46, 216, 163)');
  });

  it('expenses only: a red negative net', () => {
    render(<Pantalla inicio={{ gastos: [{ ts: hoy(9), monto: 25 }] }} />);
    const neta = screen.getByText('$-25.00');
    expect(neta.style.color).toBe('rgb(229, 72, 77)');
  });

  it('closing again later the same day replaces the record and the line shows the later time', () => {
    localStorage.setItem(K.cierres, JSON.stringify([{ id: 1, ts: hoy(9, 5), dia: 'Sat Dec 06 2025', neta: 1 },
      { id: 0, ts: hoy(9) - 86400000, dia: 'Fri Dec 05 2025', neta: 2 }]));
    render(<Pantalla inicio={{ ventas }} />);
    expect(screen.getByText(/Último cierre de hoy: 09:05 · neta \$1\.00\./)).toBeTruthy();
    vi.setSystemTime(hoy(18, 40));
    fireEvent.click(screen.getByRole('button', { name: '📅 Hacer cierre del día' }));
    fireEvent.click(screen.getByRole('button', { name: 'Listo' }));
    const guardados = JSON.parse(localStorage.getItem(K.cierres));
    expect(guardados.map((c) => c.dia)).toEqual(['Sat Dec 06 2025', 'Fri Dec 05 2025']);
    expect(guardados[0].ts).toBe(hoy(18, 40));
    expect(screen.getByText(/Último cierre de hoy: 18:40 · neta \$26\.60\./)).toBeTruthy();
  });

  it('figures left open overnight move to the new day at midnight', () => {
    render(<Pantalla inicio={{ ventas }} />);
    expect(screen.getByText('$41.60')).toBeTruthy();
    act(() => { vi.advanceTimersByTime(new Date(2025, 11, 7).getTime() - NOW + 100); });
    expect(screen.queryByText('$41.60')).toBeNull();
    expect(screen.getAllByText('$0.00').length).toBeGreaterThan(0);
  });
});
