import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { RespaldoCard, RECARGA_MS } from './RespaldoCard.jsx';
import { leerTexto } from '../model/archivos.js';
import { setEngine, localEngine, setBackupHooks } from '../store/store.js';
import { copiaAntesDeCambiar } from './copias.js';
import { setHost } from '../host/cliente.js';
import { puenteFalso, instalarPuente } from '../test-support/puenteFalso.js';
import { hasta } from '../test-support/esperar.js';

const NOW = Date.UTC(2025, 11, 7, 2, 30);

// The card's downloads: the name of the clicked link and the text of its file.
function capturarDescargas() {
  const hechas = [];
  let blob = null;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => { blob = b; return 'blob:prueba'; });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() {
    hechas.push({ nombre: this.download, blob });
  });
  return hechas;
}

// With fake timers: the card's line once it says `texto`, the file read meanwhile without moving the clock.
const esperarEstado = (texto) => hasta(() => expect(screen.getByRole('status').textContent).toBe(texto));

const elegir = (texto) => fireEvent.change(screen.getByTestId('respaldo-crudo-archivo'),
  { target: { files: [new File([texto], 'r.json', { type: 'application/json' })] } });

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('raruzu_ventas', '[{"id":1}]');
  localStorage.setItem('otra_cosa', 'x');
  localStorage.setItem('raruzu_pin', 'hash$abc');
});
afterEach(() => { cleanup(); vi.restoreAllMocks(); vi.useRealTimers(); setEngine(localEngine); });

describe('RespaldoCard export', () => {
  it('downloads every "raruzu_" text under the UTC date and says so in green', async () => {
    const hechas = capturarDescargas();
    render(<RespaldoCard ahora={() => NOW} />);
    fireEvent.click(screen.getByRole('button', { name: 'Descargar respaldo' }));
    const msg = await screen.findByText('✓ Respaldo descargado. Guárdalo en un pendrive o en la nube.');
    expect(msg.getAttribute('role')).toBe('status');
    expect(msg.style.color).toBe('rgb(46, 216, 163)');
    expect(hechas).toHaveLength(1);
    expect(hechas[0].nombre).toBe('VELK-tienda-respaldo-2025-12-07.json');
    expect(hechas[0].blob.type).toBe('application/json');
    const doc = JSON.parse(await leerTexto(hechas[0].blob));
    expect(doc).toEqual({ app: 'VELK Raruzu', fecha: '2025-12-07T02:30:00.000Z',
      data: { raruzu_ventas: '[{"id":1}]', raruzu_pin: 'hash$abc' } });
  });

  it('says in red when the file cannot be made', async () => {
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => { throw new Error('sin memoria'); });
    render(<RespaldoCard ahora={() => NOW} />);
    fireEvent.click(screen.getByRole('button', { name: 'Descargar respaldo' }));
    const msg = await screen.findByText('No se pudo generar el respaldo.');
    expect(msg.getAttribute('role')).toBe('status');
    expect(msg.style.color).toBe('rgb(229, 72, 77)');
  });
});

describe('RespaldoCard export written by the host', () => {
  // The host's download address as the page's own origin answers it: the prepared file once, then 404.
  function servirDescargas(p, { falla } = {}) {
    const pedidos = [];
    vi.stubGlobal('fetch', vi.fn(async (url, opciones) => {
      pedidos.push({ url, opciones });
      if (falla) throw new TypeError('Failed to fetch');
      const d = p.descargas.get(String(url).split('/').at(-1));
      if (!d) return new Response('descarga no disponible', { status: 404 });
      p.descargas.delete(String(url).split('/').at(-1));
      return new Response(d.texto, { status: 200, headers: { 'Content-Type': 'application/json' } });
    }));
    return pedidos;
  }
  afterEach(() => { vi.unstubAllGlobals(); setHost(null); });

  it('fetches the prepared file on the page\'s own origin and downloads it as a Blob under its name', async () => {
    // The card is on an owner screen: the page has proven the PIN, so the export carries its stored form.
    const p = instalarPuente(puenteFalso({ store: { raruzu_ventas: '[{"id":1}]', raruzu_pin: 'hash$abc' }, duenoDentro: true }));
    const pedidos = servirDescargas(p);
    const hechas = capturarDescargas();
    render(<RespaldoCard ahora={() => NOW} />);
    fireEvent.click(screen.getByRole('button', { name: 'Descargar respaldo' }));
    await screen.findByText('✓ Respaldo descargado. Guárdalo en un pendrive o en la nube.');
    expect(p.de('export_prepare')).toHaveLength(1);
    const { url } = pedidos[0];
    expect(url).toMatch(/^\/__velk\/descarga\/\w+$/);
    expect(pedidos).toEqual([{ url, opciones: { credentials: 'same-origin' } }]);
    expect(hechas.map((h) => h.nombre)).toEqual(['VELK-tienda-respaldo-2025-12-07.json']);
    expect(hechas[0].blob.type).toBe('application/json');
    expect(JSON.parse(await hechas[0].blob.text())).toEqual({ app: 'VELK Raruzu', fecha: '2025-12-07T02:30:00.000Z',
      data: { raruzu_ventas: '[{"id":1}]', raruzu_pin: 'hash$abc' } });
  });

  it.each([
    ['the address no longer answers', (p) => { p.descargas.clear(); }, {}],
    ['the fetch does not reach the host', () => {}, { falla: true }],
  ])('says in red that the file could not be made when %s, and downloads nothing', async (_, estropear, modo) => {
    const p = instalarPuente(puenteFalso({ store: { raruzu_ventas: '[]' } }));
    const prepara = p.invoke;
    p.invoke = async (c, a) => { const r = await prepara(c, a); if (c === 'export_prepare') estropear(p); return r; };
    servirDescargas(p, modo);
    const hechas = capturarDescargas();
    render(<RespaldoCard ahora={() => NOW} />);
    fireEvent.click(screen.getByRole('button', { name: 'Descargar respaldo' }));
    const msg = await screen.findByText('No se pudo generar el respaldo.');
    expect(msg.style.color).toBe('rgb(229, 72, 77)');
    expect(hechas).toEqual([]);
  });

  it('does not fetch when the host refuses to prepare the file', async () => {
    const p = instalarPuente(puenteFalso({ rechaza: (c) => c === 'export_prepare' }));
    const pedidos = servirDescargas(p);
    render(<RespaldoCard ahora={() => NOW} />);
    fireEvent.click(screen.getByRole('button', { name: 'Descargar respaldo' }));
    await screen.findByText('No se pudo generar el respaldo.');
    expect(pedidos).toEqual([]);
  });
});

describe('RespaldoCard import', () => {
  const antes = () => ({ ...localStorage });

  it.each([
    ['not JSON', 'hola'],
    ['a record export', JSON.stringify({ app: 'velk-tienda', v: 1, data: { raruzu_ventas: [{ id: 9 }] } })],
    ['a text member beside a number member', JSON.stringify({ data: { raruzu_gastos: '[]', raruzu_bcv: 40 } })],
  ])('refuses %s in red and writes nothing', async (_, texto) => {
    const alTerminar = vi.fn();
    const inicial = antes();
    render(<RespaldoCard alTerminar={alTerminar} />);
    elegir(texto);
    expect((await screen.findByRole('status')).textContent).toBe('Ese archivo no parece un respaldo de VELK Raruzu.');
    expect({ ...localStorage }).toEqual(inicial);
    expect(alTerminar).not.toHaveBeenCalled();
    expect(screen.getByTestId('respaldo-crudo-archivo').value).toBe('');
  });

  it('stores an automatic snapshot\'s texts as they are and reloads 900 ms later', async () => {
    const alTerminar = vi.fn();
    render(<RespaldoCard alTerminar={alTerminar} />);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    elegir(JSON.stringify({ app: 'raruzu', ver: 1, ts: 1, data: { raruzu_gastos: '[{"monto":5}]', raruzu_pin: '2580', ajeno: 1 } }));
    await esperarEstado('✓ Datos restaurados. La app se recargará…');
    expect(localStorage.getItem('raruzu_gastos')).toBe('[{"monto":5}]');
    expect(localStorage.getItem('raruzu_pin')).toBe('2580');
    expect(localStorage.getItem('raruzu_ventas')).toBe('[{"id":1}]');
    expect(localStorage.getItem('ajeno')).toBeNull();
    vi.advanceTimersByTime(RECARGA_MS - 1);
    expect(alTerminar).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(alTerminar).toHaveBeenCalledTimes(1);
  });

  it('a write that fails leaves every key as it was and does not reload', async () => {
    const alTerminar = vi.fn();
    localStorage.setItem('raruzu_a', 'viejo');
    const inicial = antes();
    const guardar = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function setItem(k, v) {
      if (k === 'raruzu_b') throw new Error('lleno');
      guardar.call(this, k, v);
    });
    render(<RespaldoCard alTerminar={alTerminar} />);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    elegir(JSON.stringify({ data: { raruzu_a: '1', raruzu_b: '2', raruzu_c: '3' } }));
    await esperarEstado('Ese archivo no parece un respaldo de VELK Raruzu.');
    expect({ ...localStorage }).toEqual(inicial);
    vi.advanceTimersByTime(RECARGA_MS * 2);
    expect(alTerminar).not.toHaveBeenCalled();
  });

  it('refuses a file whose sales text is cut, naming it, and writes nothing', async () => {
    const inicial = antes();
    render(<RespaldoCard />);
    elegir(JSON.stringify({ app: 'VELK Raruzu', data: { raruzu_theme: '"dark"', raruzu_ventas: '[{"id":1},{"id"' } }));
    expect((await screen.findByRole('status')).textContent)
      .toBe('Ese archivo no parece un respaldo de VELK Raruzu: los datos de las ventas ("raruzu_ventas") están dañados. No se cambió nada.');
    expect({ ...localStorage }).toEqual(inicial);
  });
});

describe('RespaldoCard import through the host', () => {
  beforeEach(() => { setBackupHooks({ copiaAntes: copiaAntesDeCambiar }); });
  afterEach(() => { setHost(null); setEngine(localEngine); setBackupHooks(null); });

  it('shows how far the host has read the file while it checks it whole, copying the store meanwhile, then writes it', async () => {
    const p = instalarPuente(puenteFalso({ store: { raruzu_bcv: '36.5' } }));
    let soltar;
    const retenido = new Promise((ok) => { soltar = ok; });
    // The host is half way through the file until it is let go.
    const invoke = async (command, args) => {
      if (command === 'import_progress') return { fase: 'revisando', hecho: 45, total: 100 };
      if (command === 'import_check') await retenido;
      return p.invoke(command, args);
    };
    setHost({ invoke });
    const alTerminar = vi.fn();
    render(<RespaldoCard alTerminar={alTerminar} />);
    elegir(JSON.stringify({ app: 'VELK Raruzu', data: { raruzu_bcv: '40' } }));
    expect((await screen.findByText('Revisando el archivo… 45 %', {}, { timeout: 2000 })).getAttribute('role')).toBe('status');
    // The copy of the store as it is goes on while the host reads the file, not after it.
    await waitFor(() => expect(p.carpeta.size).toBe(1));
    expect(p.de('backup_snapshot')).toHaveLength(1);
    expect(JSON.parse([...p.carpeta.values()][0]).data.raruzu_bcv).toBe('36.5');
    expect(p.de('import_apply')).toHaveLength(0);
    soltar();
    expect((await screen.findByText('✓ Datos restaurados. La app se recargará…')).getAttribute('role')).toBe('status');
    expect(p.textos).toEqual({ raruzu_bcv: '40' });
    expect(p.de('import_check')[0]).toMatchObject({ formato: 'crudo' });
    // Nothing changed since: the copy before writing found nothing new to keep.
    expect(p.carpeta.size).toBe(1);
  });

  it.each([
    ['declined: nothing is written and the PIN in force stays', false, 'No se restauró nada: el PIN de dueño sigue siendo el de ahora.'],
    ['agreed: the file is written, its PIN with it', true, '✓ Datos restaurados. La app se recargará…'],
  ])('a file that brings another owner PIN says so before it is written: %s', async (_, acepta, linea) => {
    const p = instalarPuente(puenteFalso({ store: { raruzu_bcv: '36.5', raruzu_pin: '4826' }, duenoDentro: true }));
    const preguntas = [];
    vi.spyOn(window, 'confirm').mockImplementation((q) => { preguntas.push(q); return acepta; });
    render(<RespaldoCard alTerminar={() => {}} />);
    elegir(JSON.stringify({ app: 'VELK Raruzu', data: { raruzu_bcv: '40', raruzu_pin: '9731' } }));
    expect((await screen.findByText(linea, {}, { timeout: 2000 })).getAttribute('role')).toBe('status');
    expect(preguntas).toEqual(['Este respaldo trae otro PIN de dueño: después de restaurarlo, para entrar se usa el PIN que tenía el respaldo, no el de ahora. ¿Continuar?']);
    expect(p.textos).toEqual(acepta ? { raruzu_bcv: '40', raruzu_pin: '9731' } : { raruzu_bcv: '36.5', raruzu_pin: '4826' });
  });

  it('names the first record that cannot be taken', async () => {
    const p = instalarPuente(puenteFalso({ store: { raruzu_bcv: '36.5' } }));
    render(<RespaldoCard />);
    elegir(JSON.stringify({ app: 'VELK Raruzu', data: { raruzu_ventas: '[{"id":1,"total":"abc"}]' } }));
    expect(await screen.findByText('Ese archivo no parece un respaldo de VELK Raruzu: el registro 1 de las ventas '
      + '("raruzu_ventas") no es válido (total). No se cambió nada.', {}, { timeout: 2000 })).toBeTruthy();
    expect(p.textos).toEqual({ raruzu_bcv: '36.5' });
  });
});
