import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { RespaldoDatos, BorrarDatos, ARMADO_MS } from './DatosNegocio.jsx';
import { leerTexto } from '../model/archivos.js';
import { store, setEngine, localEngine, setBackupHooks } from '../store/store.js';
import { setHost } from '../host/cliente.js';
import { copiaAntesDeCambiar } from '../backup/copias.js';
import { REGLAS } from '../backup/formas.js';
import { puenteFalso, instalarPuente } from '../test-support/puenteFalso.js';

const NOW = Date.UTC(2025, 11, 6, 15, 0);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('raruzu_ventas', '[{"id":1,"total":10}]');
  localStorage.setItem('raruzu_gastosfijos', '[{"id":2}]');
  localStorage.setItem('raruzu_pin', 'hash$viejo');
  localStorage.setItem('raruzu_gastos', 'roto{');
});
afterEach(() => { cleanup(); vi.restoreAllMocks(); vi.useRealTimers(); });

const elegir = (texto) => fireEvent.change(screen.getByTestId('respaldo-registros-archivo'),
  { target: { files: [new File([texto], 'r.json', { type: 'application/json' })] } });

describe('record export', () => {
  it('downloads the decoded records with the PIN text, indented by one space, and releases the link later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    let blob = null;
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => { blob = b; return 'blob:prueba'; });
    const revocar = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const nombres = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() { nombres.push(this.download); });
    render(<RespaldoDatos ahora={() => NOW} />);
    fireEvent.click(screen.getByRole('button', { name: '⬇️ Descargar respaldo' }));
    expect(nombres).toEqual(['VELK-tienda-respaldo-2025-12-06.json']);
    expect(revocar).not.toHaveBeenCalled();
    vi.advanceTimersByTime(2000);
    expect(revocar).toHaveBeenCalledWith('blob:prueba');
    vi.useRealTimers();
    const texto = await leerTexto(blob);
    expect(texto.startsWith('{\n "app": "velk-tienda",\n "v": 1,')).toBe(true);
    expect(JSON.parse(texto).data).toEqual({ raruzu_ventas: [{ id: 1, total: 10 }], raruzu_gastosfijos: [{ id: 2 }],
      raruzu_pin: 'hash$viejo' });
  });
});

describe('record import', () => {
  const respaldo = (data, fecha = new Date(2025, 11, 6, 12).toISOString()) => JSON.stringify({ app: 'velk-tienda', v: 1, fecha, data });

  it.each([
    ['not JSON', '{"app":'],
    ['a raw export', JSON.stringify({ app: 'VELK Raruzu', fecha: 'x', data: { raruzu_ventas: '[]' } })],
    ['a file without data', JSON.stringify({ app: 'velk-tienda', v: 1 })],
    ['data that is a list', JSON.stringify({ app: 'velk-tienda', data: [] })],
  ])('refuses %s with an alert, asks nothing and writes nothing', async (_, texto) => {
    const alerta = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const pregunta = vi.spyOn(window, 'confirm');
    const alTerminar = vi.fn();
    const inicial = { ...localStorage };
    render(<RespaldoDatos alTerminar={alTerminar} />);
    elegir(texto);
    await waitFor(() => expect(alerta).toHaveBeenCalledWith('Ese archivo no es un respaldo válido de VELK Raruzu.'));
    expect(pregunta).not.toHaveBeenCalled();
    expect({ ...localStorage }).toEqual(inicial);
    expect(alTerminar).not.toHaveBeenCalled();
    expect(screen.getByTestId('respaldo-registros-archivo').value).toBe('');
  });

  it('declining the question writes nothing', async () => {
    const pregunta = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const alTerminar = vi.fn();
    const inicial = { ...localStorage };
    render(<RespaldoDatos alTerminar={alTerminar} />);
    elegir(respaldo({ raruzu_ventas: [] }));
    await waitFor(() => expect(pregunta).toHaveBeenCalledWith(
      'Esto reemplaza los datos actuales por los del respaldo del 6/12/2025. ¿Continuar?'));
    expect({ ...localStorage }).toEqual(inicial);
    expect(alTerminar).not.toHaveBeenCalled();
  });

  it('writes records as JSON, the PIN as its text, keeps keys the file leaves out, then reloads', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const alerta = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const alTerminar = vi.fn();
    render(<RespaldoDatos alTerminar={alTerminar} />);
    elegir(respaldo({ raruzu_ventas: [{ id: 7, total: 3 }], raruzu_theme: 'light', raruzu_pin: '2580',
      raruzu_cierres: null, ajeno: [1] }));
    await waitFor(() => expect(alTerminar).toHaveBeenCalledTimes(1));
    expect(alerta).toHaveBeenCalledWith('✓ Respaldo restaurado. La app se recargará.');
    expect(localStorage.getItem('raruzu_ventas')).toBe('[{"id":7,"total":3}]');
    expect(localStorage.getItem('raruzu_theme')).toBe('"light"');
    expect(localStorage.getItem('raruzu_pin')).toBe('2580');
    expect(localStorage.getItem('raruzu_gastosfijos')).toBe('[{"id":2}]');
    expect(localStorage.getItem('raruzu_cierres')).toBeNull();
    expect(localStorage.getItem('ajeno')).toBeNull();
  });

  it('a file without a PIN leaves the current one', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    vi.spyOn(window, 'alert').mockImplementation(() => {});
    const alTerminar = vi.fn();
    render(<RespaldoDatos alTerminar={alTerminar} />);
    elegir(respaldo({ raruzu_ventas: [] }));
    await waitFor(() => expect(alTerminar).toHaveBeenCalled());
    expect(localStorage.getItem('raruzu_pin')).toBe('hash$viejo');
  });
});

describe('data reset', () => {
  it('arms on the first press and disarms after four seconds; a later press only arms again', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const alTerminar = vi.fn();
    render(<BorrarDatos alTerminar={alTerminar} />);
    fireEvent.click(screen.getByRole('button', { name: 'Borrar datos del negocio' }));
    expect(screen.getByRole('button', { name: '⚠️ Toca otra vez para confirmar' }).style.background).toBe('rgb(229, 72, 77)');
    act(() => { vi.advanceTimersByTime(ARMADO_MS - 1); });
    expect(screen.getByRole('button', { name: '⚠️ Toca otra vez para confirmar' })).toBeTruthy();
    act(() => { vi.advanceTimersByTime(1); });
    fireEvent.click(screen.getByRole('button', { name: 'Borrar datos del negocio' }));
    expect(screen.getByRole('button', { name: '⚠️ Toca otra vez para confirmar' })).toBeTruthy();
    expect(alTerminar).not.toHaveBeenCalled();
    expect(localStorage.getItem('raruzu_ventas')).not.toBeNull();
  });

  it('the press while armed removes the business records only, then reloads', async () => {
    for (const k of ['raruzu_productos', 'raruzu_devoluciones', 'raruzu_cierres', 'raruzu_perfil', 'raruzu_taxcfg'])
      localStorage.setItem(k, '[]');
    const alTerminar = vi.fn();
    render(<BorrarDatos alTerminar={alTerminar} />);
    fireEvent.click(screen.getByRole('button', { name: 'Borrar datos del negocio' }));
    fireEvent.click(screen.getByRole('button', { name: '⚠️ Toca otra vez para confirmar' }));
    await waitFor(() => expect(alTerminar).toHaveBeenCalledTimes(1));
    expect(Object.keys({ ...localStorage }).sort()).toEqual(['raruzu_gastosfijos', 'raruzu_perfil', 'raruzu_pin', 'raruzu_taxcfg']);
  });
});

describe('record import through the host', () => {
  const respaldo = (data) => JSON.stringify({ app: 'velk-tienda', v: 1, fecha: new Date(2025, 11, 6, 12).toISOString(), data });
  let p;
  beforeEach(() => {
    // The import screen is an owner's screen: the page has proven the PIN.
    p = instalarPuente(puenteFalso({ store: { raruzu_ventas: '[{"id":1,"total":10}]', raruzu_pin: 'hash$viejo' }, duenoDentro: true }));
    setBackupHooks({ copiaAntes: copiaAntesDeCambiar });
  });
  afterEach(() => { setHost(null); setEngine(localEngine); setBackupHooks(null); });

  it('sends the file as it is, asks once it is checked whole, copies the store, then writes it in one transaction', async () => {
    const pregunta = vi.spyOn(window, 'confirm').mockReturnValue(true);
    vi.spyOn(window, 'alert').mockImplementation(() => {});
    const alTerminar = vi.fn();
    render(<RespaldoDatos alTerminar={alTerminar} />);
    elegir(respaldo({ raruzu_ventas: [{ id: 7, ts: 7, total: 3 }], raruzu_pin: '2580' }));
    await waitFor(() => expect(alTerminar).toHaveBeenCalledTimes(1));
    const [revisado] = p.de('import_check');
    expect(revisado.archivo).toBeInstanceOf(Blob);
    expect(revisado).toMatchObject({ formato: 'registros', formas: REGLAS });
    // The file brings a PIN other than the one in force, and the question says so.
    expect(pregunta).toHaveBeenCalledWith('Esto reemplaza los datos actuales por los del respaldo del 6/12/2025. '
      + 'Este respaldo trae otro PIN de dueño: después de restaurarlo, para entrar se usa el PIN que tenía el respaldo, no el de ahora. ¿Continuar?');
    const orden = p.llamadas.map((l) => l.command).filter((c) => c.startsWith('import_') || c === 'backup_snapshot');
    expect(orden).toEqual(['import_check', 'backup_snapshot', 'import_apply']);
    expect(JSON.parse([...p.carpeta.values()][0]).data.raruzu_ventas).toBe('[{"id":1,"total":10}]');
    expect(p.textos).toEqual({ raruzu_ventas: '[{"id":7,"ts":7,"total":3}]', raruzu_pin: '2580' });
  });

  it('declining the question lets the checked file go and writes nothing', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    render(<RespaldoDatos />);
    elegir(respaldo({ raruzu_ventas: [] }));
    await waitFor(() => expect(p.de('import_drop')).toHaveLength(1));
    expect(p.de('import_apply')).toHaveLength(0);
    expect(p.de('backup_snapshot')).toHaveLength(0);
    expect(p.textos).toEqual({ raruzu_ventas: '[{"id":1,"total":10}]', raruzu_pin: 'hash$viejo' });
  });

  it('refuses a product without variants, naming the record, before asking', async () => {
    const alerta = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const pregunta = vi.spyOn(window, 'confirm');
    render(<RespaldoDatos />);
    elegir(respaldo({ raruzu_productos: [{ id: 1, name: 'Blusa', variants: [{ talla: 'M' }] }, { id: 2, name: 'Falda' }] }));
    await waitFor(() => expect(alerta).toHaveBeenCalledWith('Ese archivo no es un respaldo válido de VELK Raruzu: el registro 2 del '
      + 'inventario ("raruzu_productos") no es válido (variants). No se cambió nada.'));
    expect(pregunta).not.toHaveBeenCalled();
    expect(p.de('import_apply')).toHaveLength(0);
  });
});

describe('files that are not UTF-8', () => {
  // "Fran\xF1ela": a Latin-1 byte a text reader would turn into a replacement character.
  const bytes = new Uint8Array([...new TextEncoder().encode('{"app":"velk-tienda","data":{"raruzu_perfil":{"nombre":"Fran'), 0xF1,
    ...new TextEncoder().encode('ela"}}}')]);

  it('are refused whole, without the host', async () => {
    const alerta = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const inicial = { ...localStorage };
    render(<RespaldoDatos />);
    fireEvent.change(screen.getByTestId('respaldo-registros-archivo'), { target: { files: [new File([bytes], 'r.json')] } });
    await waitFor(() => expect(alerta).toHaveBeenCalledWith(
      'Ese archivo no es un respaldo válido de VELK Raruzu: tiene caracteres dañados (no es texto UTF-8 válido). No se cambió nada.'));
    expect({ ...localStorage }).toEqual(inicial);
  });
});

describe('data reset through the host', () => {
  afterEach(() => { setHost(null); setEngine(localEngine); setBackupHooks(null); });

  it('copies the store as it was before anything is removed', async () => {
    const p = instalarPuente(puenteFalso({ store: { raruzu_ventas: '[{"id":1,"total":10}]', raruzu_pin: 'hash$viejo' } }));
    setBackupHooks({ copiaAntes: copiaAntesDeCambiar });
    const alTerminar = vi.fn();
    render(<BorrarDatos alTerminar={alTerminar} />);
    fireEvent.click(screen.getByRole('button', { name: 'Borrar datos del negocio' }));
    fireEvent.click(screen.getByRole('button', { name: '⚠️ Toca otra vez para confirmar' }));
    await waitFor(() => expect(alTerminar).toHaveBeenCalledTimes(1));
    await store.flush();
    expect(JSON.parse([...p.carpeta.values()][0]).data).toEqual({ raruzu_ventas: '[{"id":1,"total":10}]', raruzu_pin: 'hash$viejo' });
    expect(p.textos).toEqual({ raruzu_pin: 'hash$viejo' });
  });
});
