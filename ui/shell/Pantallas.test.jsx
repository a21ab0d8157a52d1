import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { AlmacenDanado, AvisosHost, DatosDanados, lineaUltimaVenta, TXT_ALMACEN, TXT_COPIAS } from './Pantallas.jsx';
import { AVISO } from '../store/avisos.js';
import { FALLOS, invocar, SIN_CONEXION_EVENT, OTRA_PAGINA_EVENT, SIN_SESION_EVENT } from '../host/cliente.js';
import { puenteFalso, instalarPuente } from '../test-support/puenteFalso.js';
import { K } from '../store/keys.js';

afterEach(() => { cleanup(); window.sessionStorage.clear(); vi.restoreAllMocks(); });

const HOY = new Date(2026, 11, 15, 10, 32).getTime();

describe('the line after the screen was restarted', () => {
  it.each([
    ['no sale at all', [], AVISO.sinVentasHoy],
    ['only an older sale', [{ id: 1, ts: HOY - 86400000, total: 5 }], AVISO.sinVentasHoy],
    ['a sale today', [{ id: 1765812345678, ts: HOY, total: 20 }], 'Última venta guardada: N.º 45678 · $20.00 · 10:32.'],
  ])('%s', (_, ventas, linea) => {
    expect(lineaUltimaVenta(ventas, HOY + 1000)).toBe(linea);
  });

  it('is shown once per restart the host counted, with the newest stored sale', async () => {
    const p = puenteFalso({ store: { [K.ventas]: JSON.stringify([{ id: Date.now(), ts: Date.now(), total: 7 }]) } });
    const invoke = p.invoke;
    // Each answer the page got: once it has the second, there is nothing left for it to show.
    const respuestas = [];
    p.invoke = (c, a) => {
      if (c !== 'host_info') return invoke(c, a);
      const r = Promise.resolve({ ventana: true, reinicios: 1 });
      respuestas.push(r);
      return r;
    };
    instalarPuente(p);
    render(<AvisosHost />);
    expect((await screen.findByRole('status')).textContent).toContain(`${AVISO.reiniciada} Última venta guardada: N.º`);
    cleanup();
    // The same restart, seen again after a reload of the page: no second line.
    render(<AvisosHost />);
    await waitFor(() => expect(respuestas).toHaveLength(2));
    // act returns once the page has done with that answer and drawn what it drew of it.
    await act(() => respuestas[1]);
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('a store found damaged while the page works', () => {
  it('starts the page again, on the screen that offers the copies', async () => {
    const reload = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ reload });
    const p = puenteFalso({ rechaza: (c) => (c === 'store_rows' ? FALLOS.danado : false) });
    instalarPuente(p);
    render(<AvisosHost />);
    await invocar('store_rows', { key: K.ventas, from: 0, count: 1 }).catch(() => {});
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
  });
});

describe('notices over the whole program', () => {
  it.each([
    [SIN_CONEXION_EVENT, AVISO.sinConexion],
    [OTRA_PAGINA_EVENT, AVISO.desplazada],
  ])('%s blocks the screens with its notice', async (evento, texto) => {
    render(<AvisosHost />);
    act(() => { window.dispatchEvent(new CustomEvent(evento)); });
    expect(screen.getByRole('alertdialog').textContent).toContain(texto);
  });

  it('a page the restarted program no longer knows says so over everything, and reloads itself once it can get back in', async () => {
    const reload = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ origin: 'http://127.0.0.1:8765', reload });
    let vuelve = false;
    const pedidos = [];
    const fetchAntes = window.fetch;
    window.fetch = vi.fn(async (url, opciones) => { pedidos.push([url, opciones.method]); return { ok: vuelve }; });
    try {
      render(<AvisosHost volverCadaMs={5} />);
      act(() => { window.dispatchEvent(new CustomEvent(SIN_CONEXION_EVENT)); });
      act(() => { window.dispatchEvent(new CustomEvent(SIN_SESION_EVENT)); });
      // Nothing else takes its place: the page must not be charged in.
      act(() => { window.dispatchEvent(new CustomEvent(OTRA_PAGINA_EVENT)); });
      const aviso = screen.getByRole('alertdialog');
      expect(aviso.textContent).toBe(AVISO.sinSesion);
      expect(Number(aviso.style.zIndex)).toBeGreaterThan(10002);
      await vi.waitFor(() => expect(pedidos.length).toBeGreaterThan(1));
      expect(reload).not.toHaveBeenCalled();
      // The cashier opened the program's new address in this browser: the page goes back onto it.
      vuelve = true;
      await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
      expect(pedidos[0]).toEqual(['http://127.0.0.1:8765/', 'HEAD']);
    } finally {
      window.fetch = fetchAntes;
    }
  });
});

describe('damaged data at start', () => {
  it('names what is damaged and, once the owner PIN is proven, offers the copies and keeps the damaged text aside on request', async () => {
    const p = puenteFalso({
      store: { [K.ventas]: '[{"id":1},{"i' },
      archivos: { 'velk-tienda-20261214-100000.json': '{}' },
    });
    instalarPuente(p);
    vi.spyOn(window, 'location', 'get').mockReturnValue({ reload: vi.fn() });
    render(<DatosDanados claves={[K.ventas]} />);
    expect(screen.getByRole('alert').textContent).toContain('las ventas ("raruzu_ventas")');
    // Both ways on are the owner's: a fresh store asks for the owner's PIN to be made first.
    fireEvent.change(await screen.findByLabelText('Nueva clave (4 a 6 números)'), { target: { value: '2580' } });
    expect(screen.queryByRole('button', { name: /Guardar lo dañado aparte/ })).toBeNull();
    expect(screen.queryByText('14/12/2026 10:00:00')).toBeNull();
    fireEvent.change(screen.getByLabelText('Repite la clave'), { target: { value: '2580' } });
    fireEvent.click(screen.getByRole('button', { name: 'Crear clave y entrar' }));
    expect(await screen.findByText('14/12/2026 10:00:00')).toBeTruthy();
    act(() => { screen.getByRole('button', { name: /Guardar lo dañado aparte/ }).click(); });
    expect((await screen.findByRole('status')).textContent).toBe('Guardado aparte. VELK se recargará.');
    expect(p.de('store_aside')).toEqual([{ key: K.ventas }]);
    expect(p.mapa.has(K.ventas)).toBe(false);
  });
});

describe('the copies offered on a damaged store', () => {
  it('says it is looking for them, and only then lets the owner start empty', async () => {
    const p = puenteFalso({ archivos: { 'velk-tienda-20261214-100000.json': '{}' } });
    let soltar;
    const lista = new Promise((r) => { soltar = r; });
    const invoke = p.invoke;
    p.invoke = (c, a) => (c === 'backup_copies' ? lista.then(() => invoke(c, a)) : invoke(c, a));
    instalarPuente(p);
    render(<AlmacenDanado motivo="" />);
    expect(screen.getByText(TXT_COPIAS.buscando)).toBeTruthy();
    expect(screen.getByRole('button', { name: TXT_ALMACEN.vacia }).disabled).toBe(true);
    soltar();
    expect(await screen.findByText('14/12/2026 10:00:00')).toBeTruthy();
    expect(screen.queryByText(TXT_COPIAS.buscando)).toBeNull();
    expect(screen.getByRole('button', { name: TXT_ALMACEN.vacia }).disabled).toBe(false);
  });

  it.each([
    ['the store file', (props) => <AlmacenDanado {...props} />],
    ['a damaged text', () => <DatosDanados claves={[K.ventas]} conDueno />],
  ])('on %s, a list that cannot be read is said so, never as "no copies", and can be asked again', async (_, pantalla) => {
    const p = puenteFalso({ archivos: { 'velk-tienda-20261214-100000.json': '{}' } });
    let fallar = true;
    const invoke = p.invoke;
    p.invoke = (c, a) => (c === 'backup_copies' && fallar ? Promise.reject(new Error('sin respuesta')) : invoke(c, a));
    instalarPuente(p);
    render(pantalla({ motivo: '' }));
    expect(await screen.findByText(TXT_COPIAS.sinLista)).toBeTruthy();
    expect(screen.queryByText(TXT_ALMACEN.sinCopias)).toBeNull();
    fallar = false;
    await act(async () => { screen.getByRole('button', { name: TXT_COPIAS.reintentar }).click(); });
    expect(await screen.findByText('14/12/2026 10:00:00')).toBeTruthy();
    expect(screen.queryByText(TXT_COPIAS.sinLista)).toBeNull();
  });
});
