import { describe, test, expect, beforeEach, afterEach, vi } from 'vitest';
import { render, screen, fireEvent, act, cleanup, within, waitFor } from '@testing-library/react';
import { App, NAV } from './App.jsx';
import { store, setEngine, localEngine, setBackupHooks } from '../store/store.js';
import { K, defaultOf } from '../store/keys.js';
import { setHost } from '../host/cliente.js';
import { puenteFalso, instalarPuente } from '../test-support/puenteFalso.js';
import { ESPERA_IMPRESORA_MS } from './Impresion.jsx';
import { guardarBcv } from '../store/tasa.js';
import { PIN_INICIAL, hashPin, tipoPinGuardado } from '../model/pin.js';
import { hasta } from '../test-support/esperar.js';

// Stand-ins for the screens and receipts: they show their name and hand their props to the test.
const props = vi.hoisted(() => ({}));
vi.mock('../reports/Home.jsx', () => ({ Home: (p) => { props.Home = p; return <div data-testid="pantalla">Home</div>; } }));
vi.mock('../sell/Vender.jsx', () => ({ Vender: (p) => { props.Vender = p; return <div data-testid="pantalla">Vender</div>; } }));
vi.mock('../inventory/CatalogoWA.jsx', () => ({ CatalogoWA: (p) => { props.CatalogoWA = p; return <div data-testid="pantalla">CatalogoWA</div>; } }));
vi.mock('../inventory/Inventario.jsx', () => ({ Inventario: (p) => { props.Inventario = p; return <div data-testid="pantalla">Inventario</div>; } }));
// Its field stands for what the owner types on a screen.
vi.mock('../expenses/Gastos.jsx', () => ({ Gastos: (p) => { props.Gastos = p; return <div data-testid="pantalla">Gastos<input aria-label="Nota" /></div>; } }));
vi.mock('../expenses/Balance.jsx', () => ({ Balance: (p) => { props.Balance = p; return <div data-testid="pantalla">Balance</div>; } }));
vi.mock('../reports/ReportesRaruzu.jsx', () => ({ ReportesRaruzu: (p) => { props.ReportesRaruzu = p; return <div data-testid="pantalla">ReportesRaruzu</div>; } }));
vi.mock('../admin/Admin.jsx', () => ({ Admin: (p) => { props.Admin = p; return <div data-testid="pantalla">Admin</div>; } }));
vi.mock('../sell/Recibos.jsx', () => {
  const recibo = (tipo) => (p) => JSON.stringify({ recibo: tipo, ...p });
  return { ReciboVenta: recibo('venta'), ReciboCierre: recibo('cierre'), ReciboBalance: recibo('balance'), ReciboPrueba: recibo('prueba') };
});

const defaultPerfil = () => defaultOf(K.perfil);

function ancho(px) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, writable: true, value: px });
}

const nav = () => screen.getByRole('navigation', { name: 'Navegación' });
const irA = (label) => fireEvent.click(within(nav()).getByRole('button', { name: label }));
// The stand-in each nav entry opens, and the one on screen now.
const PANTALLAS = { Inicio: 'Home', Vender: 'Vender', 'Catálogo WhatsApp': 'CatalogoWA', Inventario: 'Inventario',
  Gastos: 'Gastos', Balance: 'Balance', Reportes: 'ReportesRaruzu', Administrador: 'Admin' };
const enPantalla = () => screen.queryByTestId('pantalla')?.textContent ?? null;

/** Presses a PIN card button and waits for the hashing behind it: the card is gone or usable again. */
async function pulsar(nombre) {
  const b = screen.getByRole('button', { name: nombre });
  await act(async () => { fireEvent.click(b); });
  await waitFor(() => expect(b.isConnected && b.disabled).toBe(false), { timeout: 5000 });
}

async function crearClave(a, b = a) {
  fireEvent.change(await screen.findByLabelText('Nueva clave (4 a 6 números)'), { target: { value: a } });
  fireEvent.change(screen.getByLabelText('Repite la clave'), { target: { value: b } });
  await pulsar('Crear clave y entrar');
}

async function entrar(pin) {
  fireEvent.change(await screen.findByPlaceholderText('••••'), { target: { value: pin } });
  await pulsar('Entrar');
}

beforeEach(() => {
  localStorage.clear();
  setEngine(localEngine);
  setBackupHooks(null);
  setHost(null);
  ancho(1280);
  document.body.innerHTML = '<div id="print-root"></div>';
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the gate', () => {
  test('a fresh store: create mode on an owner screen, its checks in order, then every owner screen opens', async () => {
    render(<App />);
    irA('Inventario');
    expect(await screen.findByText('Crea tu clave de dueño')).toBeTruthy();
    expect(screen.getByText(new RegExp(`No uses ${PIN_INICIAL}`))).toBeTruthy();

    await crearClave('12');
    expect(screen.getByText('La clave debe tener de 4 a 6 números.')).toBeTruthy();
    await crearClave('5555');
    expect(screen.getByText(`Elige una clave menos obvia (no ${PIN_INICIAL}, 0000 ni números repetidos).`)).toBeTruthy();
    await crearClave('4826', '4862');
    expect(screen.getByText('Las dos claves no coinciden.')).toBeTruthy();
    // Typing clears the message, and only digits stay.
    fireEvent.change(screen.getByLabelText('Repite la clave'), { target: { value: '48a26' } });
    expect(screen.queryByText('Las dos claves no coinciden.')).toBeNull();
    expect(screen.getByLabelText('Repite la clave').value).toBe('4826');

    await crearClave('4826');
    expect(enPantalla()).toBe('Inventario');
    expect(screen.queryByText('Crea tu clave de dueño')).toBeNull();
    expect(tipoPinGuardado(store.getText(K.pin))).toBe('hash');
    for (const n of NAV.filter((x) => x.lock)) {
      irA(n.label);
      // The screen itself is drawn, not the gate's card (whose fields come only once it has asked the keeper).
      expect(enPantalla()).toBe(PANTALLAS[n.label]);
      expect(screen.queryByPlaceholderText('••••')).toBeNull();
      expect(screen.queryByText('Crea tu clave de dueño')).toBeNull();
    }
    // Each of the four tries hashes at full strength: seconds on a busy machine.
  }, 20000);

  test('entry mode: a wrong PIN empties the field and says "PIN incorrecto" until the next keystroke', async () => {
    store.setText(K.pin, await hashPin('4826', 1000));
    render(<App />);
    irA('Gastos');
    expect(await screen.findByText('Gastos', { selector: 'h2' })).toBeTruthy();
    await entrar('1111');
    expect(screen.getByText('PIN incorrecto')).toBeTruthy();
    expect(screen.getByPlaceholderText('••••').value).toBe('');
    fireEvent.change(screen.getByPlaceholderText('••••'), { target: { value: '4' } });
    expect(screen.queryByText('PIN incorrecto')).toBeNull();
    await entrar('4826');
    expect(enPantalla()).toBe('Gastos');
    expect(screen.queryByPlaceholderText('••••')).toBeNull();
  });

  test('five wrong entries make every owner screen wait, and the wait is in the store after a reload', async () => {
    store.setText(K.pin, '4826');
    const { unmount } = render(<App />);
    irA('Balance');
    for (let i = 0; i < 4; i++) await entrar('1111');
    fireEvent.change(await screen.findByPlaceholderText('••••'), { target: { value: '1111' } });
    await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'Entrar' })); });
    await waitFor(() => expect(screen.getByRole('alert').textContent)
      .toMatch(/^Demasiados intentos fallidos\. Espera 0:(30|29) para volver/));
    expect(JSON.parse(store.getText('raruzu_pinintentos')).fallos).toBe(5);
    unmount();
    render(<App />);
    irA('Gastos');
    expect((await screen.findByPlaceholderText('••••')).disabled).toBe(true);
    expect(screen.getByRole('alert').textContent).toMatch(/^Demasiados intentos fallidos/);
  });

  test('a plain stored PIN is accepted and stored hashed after the first success', async () => {
    store.setText(K.pin, '4826');
    render(<App />);
    irA('Balance');
    await entrar('4826');
    expect(enPantalla()).toBe('Balance');
    expect(screen.queryByPlaceholderText('••••')).toBeNull();
    expect(tipoPinGuardado(store.getText(K.pin))).toBe('hash');
  });

  test('with the host, the gate asks the host, which alone holds the PIN; "Bloquear" tells it', async () => {
    const p = instalarPuente(puenteFalso({ store: { [K.pin]: await hashPin('4826', 1000) } }));
    render(<App />);
    expect(store.getText(K.pin)).toBeNull();
    irA('Gastos');
    await entrar('1111');
    expect(screen.getByText('PIN incorrecto')).toBeTruthy();
    await entrar('4826');
    expect(enPantalla()).toBe('Gastos');
    expect(screen.queryByPlaceholderText('••••')).toBeNull();
    expect(p.de('pin_check')).toEqual([{ pin: '1111' }, { pin: '4826' }]);
    expect(store.getText(K.pin)).toBeNull();
    props.Admin = null;
    irA('Administrador');
    await act(async () => { props.Admin.onLock(); });
    expect(enPantalla()).toBe('Home');
    await waitFor(() => expect(p.de('pin_lock')).toEqual([{}]));
  });

  test("the owner's screens open only once the host says the owner's session is open", async () => {
    const p = instalarPuente(puenteFalso({ store: { [K.pin]: await hashPin('4826', 1000) } }));
    // A right PIN the host does not follow with a session (as a console calling the card's
    // callback gets): nothing opens.
    const invoke = p.invoke;
    p.invoke = async (c, a) => {
      const r = await invoke(c, a);
      return c === 'pin_state' ? { ...r, desbloqueada: false } : r;
    };
    render(<App />);
    irA('Gastos');
    await entrar('4826');
    expect(screen.getByText('No se pudo comprobar la clave. Intenta de nuevo.')).toBeTruthy();
    expect(screen.queryByTestId('pantalla')).toBeNull();
    p.invoke = invoke;
    await entrar('4826');
    expect(screen.getByTestId('pantalla').textContent).toBe('Gastos');
  });

  test("the owner's books come in with the owner's session only, and no default is ever stored over them", async () => {
    const gastos = [{ id: 1, desc: 'Alquiler', monto: 300 }];
    const p = instalarPuente(puenteFalso({ store: { [K.gastos]: JSON.stringify(gastos), [K.finanzas]: '{"margenManual":40}' } }));
    // The page starts as the cashier's: the host told it the books are there, not what they hold.
    render(<App />);
    await act(async () => { await store.flush(); });
    expect(store.has(K.gastos)).toBe(true);
    expect(store.get(K.gastos)).toBeUndefined();
    expect(p.de('store_write').flatMap((w) => w.ops).filter((o) => o.key === K.gastos || o.key === K.finanzas)).toEqual([]);
    irA('Gastos');
    await crearClave('4826');
    expect(screen.getByTestId('pantalla').textContent).toBe('Gastos');
    expect(store.get(K.gastos)).toEqual(gastos);
    expect(store.get(K.finanzas)).toEqual({ margenManual: 40 });
    // Loaded as the first load loads them: the long lists from this month on.
    expect(p.de('store_load').at(-1)).toEqual({ claves: [K.gastos, K.finanzas], parciales: expect.objectContaining({ [K.gastos]: expect.any(Number) }) });
    // "Bloquear": the books leave the page again.
    props.Admin = null;
    irA('Administrador');
    await act(async () => { props.Admin.onLock(); await store.flush(); });
    await waitFor(() => expect(store.oculta(K.gastos)).toBe(true));
    expect(store.get(K.gastos)).toBeUndefined();
    expect(p.de('pin_lock')).toEqual([{}]);
  });

  test("when the owner's session ends under an open screen the PIN card comes back in front of it, keeping what was typed and what waited for it", async () => {
    const p = instalarPuente(puenteFalso({ store: { [K.pin]: await hashPin('4826', 1000), [K.bcv]: '36.5' } }));
    render(<App />);
    irA('Gastos');
    await entrar('4826');
    fireEvent.change(screen.getByLabelText('Nota'), { target: { value: 'luz de marzo' } });
    const lleno = vi.fn();
    window.addEventListener('velk-storage-full', lleno);
    // The host ends the session (the owner was away too long); the next owner's write is refused.
    p.caducar();
    await act(async () => { guardarBcv(40); await store.flush(); });
    expect(await screen.findByPlaceholderText('••••')).toBeTruthy();
    expect(screen.getByLabelText('Nota').closest('[hidden]')).toBeTruthy();
    expect(p.textos[K.bcv]).toBe('36.5');
    // Not a full disk.
    expect(lleno).not.toHaveBeenCalled();
    await entrar('4826');
    expect(screen.queryByPlaceholderText('••••')).toBeNull();
    expect(screen.getByLabelText('Nota').value).toBe('luz de marzo');
    expect(screen.getByLabelText('Nota').closest('[hidden]')).toBeNull();
    await waitFor(() => expect(p.textos[K.bcv]).toBe('40'));
    window.removeEventListener('velk-storage-full', lleno);
  });

  test('the open screens never ask, and the nav shows a lock beside owner screens only while locked', async () => {
    store.setText(K.pin, '4826');
    render(<App />);
    for (const label of ['Inicio', 'Vender', 'Catálogo WhatsApp']) {
      irA(label);
      expect(enPantalla()).toBe(PANTALLAS[label]);
      expect(screen.queryByPlaceholderText('••••')).toBeNull();
    }
    const candados = () => nav().querySelectorAll('button svg').length - NAV.length;
    expect(candados()).toBe(5);
    irA('Reportes');
    await entrar('4826');
    expect(candados()).toBe(0);
  });
});

describe('layout and theme', () => {
  test.each([
    [859, 'movil'],
    [860, 'ancho'],
  ])('at %i px the %s layout', (px, layout) => {
    ancho(px);
    const { container } = render(<App />);
    expect(container.firstChild.getAttribute('data-layout')).toBe(layout);
    expect(!!screen.queryByRole('button', { name: 'Menú' })).toBe(layout === 'movil');
  });

  test('the narrow menu toggles with ☰/✕, shows the rate line, and closes on a choice', () => {
    ancho(600);
    render(<App />);
    const menu = screen.getByRole('button', { name: 'Menú' });
    expect(menu.textContent).toBe('☰');
    expect(screen.queryByRole('navigation')).toBeNull();
    fireEvent.click(menu);
    expect(menu.textContent).toBe('✕');
    expect(screen.getByText('Bs 92.47 / $')).toBeTruthy();
    irA('Vender');
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(menu.textContent).toBe('☰');
  });

  test('a resize across 860 px switches the layout without losing the screen', () => {
    render(<App />);
    irA('Vender');
    act(() => { ancho(700); window.dispatchEvent(new Event('resize')); });
    expect(document.querySelector('[data-layout]').getAttribute('data-layout')).toBe('movil');
    fireEvent.click(screen.getByRole('button', { name: 'Menú' }));
    expect(within(nav()).getByRole('button', { name: 'Vender' }).getAttribute('aria-current')).toBe('page');
  });

  test('the theme button switches data-theme and stores the choice', () => {
    store.set(K.theme, 'light');
    render(<App />);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    fireEvent.click(screen.getByRole('button', { name: 'Modo oscuro' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(store.get(K.theme)).toBe('dark');
    expect(screen.getByRole('button', { name: 'Modo claro' })).toBeTruthy();
  });
});

describe('printing', () => {
  test('the receipt is drawn into print-root with the profile and rate, and the dialog opens 80 ms later', async () => {
    vi.useFakeTimers();
    const print = vi.spyOn(window, 'print').mockImplementation(() => {});
    store.set(K.perfil, { nombre: 'Tienda Sol', rif: 'J-1' });
    render(<App />);
    irA('Vender');
    act(() => props.Vender.imprimirRecibo({ id: 1712345678901, total: 10 }));
    const root = document.getElementById('print-root');
    expect(JSON.parse(root.textContent)).toEqual({
      recibo: 'venta', id: 1712345678901, total: 10, negocio: 'Tienda Sol', perfil: { nombre: 'Tienda Sol', rif: 'J-1' }, bcv: 92.47,
    });
    await act(() => vi.advanceTimersByTimeAsync(79));
    expect(print).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(print).toHaveBeenCalledTimes(1);
    act(() => window.dispatchEvent(new Event('afterprint')));
    expect(root.textContent).toBe('');
  });

  test('a second call within 80 ms cancels the first; printing twice prints the second receipt', async () => {
    const impresos = [];
    vi.spyOn(window, 'print').mockImplementation(() => {
      impresos.push(JSON.parse(document.getElementById('print-root').textContent));
    });
    render(<App />);
    irA('Inventario');
    await crearClave('4826');
    vi.useFakeTimers();
    irA('Balance');
    act(() => props.Balance.imprimirBalance({ n: 1 }));
    await act(() => vi.advanceTimersByTimeAsync(40));
    irA('Administrador');
    act(() => props.Admin.imprimirCierre({ n: 2 }));
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(impresos.map((r) => [r.recibo, r.n])).toEqual([['cierre', 2]]);
    act(() => window.dispatchEvent(new Event('afterprint')));
    // The dialog was cancelled; the same call again prints again.
    act(() => props.Admin.imprimirCierre({ n: 3 }));
    await act(() => vi.advanceTimersByTimeAsync(80));
    expect(impresos.map((r) => r.n)).toEqual([2, 3]);
  });
});

describe('printing to the receipt printer', () => {
  // The receipt in the print area, and the roll's paper around it when there is one.
  const enArea = () => {
    const root = document.getElementById('print-root');
    const hoja = root.querySelector('.hoja-rollo');
    const texto = (hoja || root).textContent.replace(/@page[^}]*}/, '');
    return { rollo: root.classList.contains('rollo'), hoja: hoja && [hoja.style.width, hoja.style.padding], recibo: texto && JSON.parse(texto) };
  };
  // The print area measures 377.95 px (100 mm) when a receipt is laid out in it.
  const medir = () => vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function caja() {
    return { height: this.id === 'print-root' ? 377.95 : 0, width: 0, top: 0, left: 0, bottom: 0, right: 0 };
  });
  const conHost = (opciones) => {
    const p = puenteFalso(opciones);
    setHost(p);
    return p;
  };
  async function vender(v) {
    irA('Vender');
    act(() => props.Vender.imprimirRecibo(v));
  }

  test('a receipt goes straight to the chosen printer: laid out to the roll, on paper of its width and height, no dialog', async () => {
    vi.useFakeTimers();
    medir();
    const print = vi.spyOn(window, 'print').mockImplementation(() => {});
    const p = conHost({ impresoras: ['POS-58', 'Oficina'] });
    store.set(K.impresora, { nombre: 'POS-58', rollo: 58 });
    render(<App />);
    await vender({ id: 1, total: 10 });
    expect(enArea()).toEqual({ rollo: true, hoja: ['58mm', '0px 5mm'],
      recibo: { recibo: 'venta', id: 1, total: 10, negocio: '', perfil: defaultPerfil(), bcv: 92.47, ancho: 48 } });
    await act(() => vi.advanceTimersByTimeAsync(80));
    expect(p.de('print_page')).toEqual([{ printer: 'POS-58', width_mm: 58, height_mm: 100.5 }]);
    // Once the printer took it, the print area is empty again.
    await hasta(() => expect(enArea()).toEqual({ rollo: false, hoja: null, recibo: '' }));
    expect(print).not.toHaveBeenCalled();
  });

  test('a printer that fails says why and offers the dialog, which prints the 76 mm receipt; "Cerrar" drops it', async () => {
    vi.useFakeTimers();
    const impresos = [];
    vi.spyOn(window, 'print').mockImplementation(() => impresos.push(enArea()));
    conHost({ impresoras: [] });
    store.set(K.impresora, { nombre: 'POS-80', rollo: 80 });
    render(<App />);
    await vender({ id: 1 });
    await act(() => vi.advanceTimersByTimeAsync(80));
    const aviso = await hasta(() => screen.getByRole('alert'));
    expect(aviso.textContent).toContain('⚠️ No se pudo imprimir en «POS-80»: no se encontró la impresora «POS-80».');
    fireEvent.click(within(aviso).getByRole('button', { name: 'Imprimir con el diálogo' }));
    await act(() => vi.advanceTimersByTimeAsync(80));
    expect(impresos).toHaveLength(1);
    expect(impresos[0]).toMatchObject({ rollo: false, hoja: null, recibo: { recibo: 'venta', id: 1 } });
    expect(impresos[0].recibo).not.toHaveProperty('ancho');
    expect(screen.queryByRole('alert')).toBeNull();

    act(() => window.dispatchEvent(new Event('afterprint')));
    act(() => props.Vender.imprimirRecibo({ id: 2 }));
    await act(() => vi.advanceTimersByTimeAsync(80));
    fireEvent.click(within(await hasta(() => screen.getByRole('alert'))).getByRole('button', { name: 'Cerrar' }));
    expect(enArea().recibo).toBe('');
    expect(impresos).toHaveLength(1);
  });

  test('a printer that never answers is reported after a minute', async () => {
    vi.useFakeTimers();
    setHost({ invoke: () => new Promise(() => {}) });
    store.set(K.impresora, { nombre: 'POS-58', rollo: 58 });
    render(<App />);
    await vender({ id: 1 });
    await act(() => vi.advanceTimersByTimeAsync(80 + ESPERA_IMPRESORA_MS - 1));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('alert').textContent).toContain('«POS-58»: la impresora no respondió.');
  });

  test.each([
    ['a host that prints only through the dialog (a browser)', () => conHost({ directa: false }), 1],
    ['no host at all', () => null, 0],
  ])('with %s the dialog prints, from then on without asking the host', async (_, host, preguntas) => {
    vi.useFakeTimers();
    const impresos = [];
    vi.spyOn(window, 'print').mockImplementation(() => impresos.push(enArea()));
    const p = host();
    store.set(K.impresora, { nombre: 'POS-58', rollo: 58 });
    render(<App />);
    await vender({ id: 1 });
    await act(() => vi.advanceTimersByTimeAsync(80));
    // The host said it prints only through the dialog (or there is none): the receipt leaves the roll.
    await hasta(() => expect(enArea().rollo).toBe(false));
    await act(() => vi.advanceTimersByTimeAsync(80));
    expect(impresos).toHaveLength(1);
    act(() => window.dispatchEvent(new Event('afterprint')));
    act(() => props.Vender.imprimirRecibo({ id: 2 }));
    await act(() => vi.advanceTimersByTimeAsync(80));
    expect(impresos.map((r) => [r.rollo, r.recibo.id, r.recibo.ancho])).toEqual([[false, 1, undefined], [false, 2, undefined]]);
    expect(p ? p.de('print_page').length : 0).toBe(preguntas);
  });

  test('a receipt printed while another is on its way to the printer waits for it; the newest of those waiting prints', async () => {
    vi.useFakeTimers();
    const enviados = [];
    let soltar;
    setHost({ invoke: (command) => {
      if (command !== 'print_page') return Promise.resolve(null);
      enviados.push(enArea().recibo.id);
      return new Promise((res) => { soltar = () => res({ directa: true }); });
    } });
    store.set(K.impresora, { nombre: 'POS-58', rollo: 58 });
    render(<App />);
    await vender({ id: 1 });
    await act(() => vi.advanceTimersByTimeAsync(80));
    act(() => props.Vender.imprimirRecibo({ id: 2 }));
    act(() => props.Vender.imprimirRecibo({ id: 3 }));
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(enviados).toEqual([1]);
    expect(enArea().recibo.id).toBe(1);
    await act(async () => { soltar(); });
    await act(() => vi.advanceTimersByTimeAsync(80));
    expect(enviados).toEqual([1, 3]);
    await act(async () => { soltar(); });
    await hasta(() => expect(enArea().recibo).toBe(''));
  });

  test('the test receipt names the printer and roll it goes to', async () => {
    const p = conHost({ impresoras: ['POS-80'] });
    store.set(K.impresora, { nombre: 'POS-80', rollo: 80 });
    render(<App />);
    irA('Administrador');
    await crearClave('4826');
    vi.useFakeTimers();
    act(() => props.Admin.imprimirPrueba());
    expect(enArea()).toMatchObject({ rollo: true, hoja: ['80mm', '0px 4mm'],
      recibo: { recibo: 'prueba', impresora: 'POS-80', rollo: { ancho: 80, util: 72 }, ancho: 72 } });
    await act(() => vi.advanceTimersByTimeAsync(80));
    expect(p.de('print_page')).toEqual([{ printer: 'POS-80', width_mm: 80, height_mm: 80 }]);
  });
});

describe('what the screens receive', () => {
  test.each([
    // Each screen reads the store itself: the shell hands down only navigation, the gate and printing.
    ['Inicio', 'Home', ['go', 'irVender', 'unlocked', 'entrada']],
    ['Vender', 'Vender', ['imprimirRecibo']],
    ['Catálogo WhatsApp', 'CatalogoWA', []],
    ['Inventario', 'Inventario', []],
    ['Gastos', 'Gastos', []],
    ['Balance', 'Balance', ['imprimirBalance']],
    ['Reportes', 'ReportesRaruzu', []],
    ['Administrador', 'Admin', ['motorPin', 'onLock', 'imprimirCierre', 'imprimirPrueba']],
  ])('%s gets exactly its props', async (label, comp, nombres) => {
    render(<App />);
    irA(label);
    if (NAV.find((n) => n.label === label).lock) await crearClave('4826');
    // Drawn in this test: the props are this drawing's.
    expect(enPantalla()).toBe(comp);
    expect(Object.keys(props[comp]).sort()).toEqual([...nombres].sort());
  });

  test("the start's own Inicio is drawn as it stays; Inicio opened again, from the nav or by locking, comes in as the others do", async () => {
    render(<App />);
    expect(props.Home.entrada).toBe(false);
    irA('Vender');
    irA('Inicio');
    expect(enPantalla()).toBe('Home');
    expect(props.Home.entrada).toBe(true);
    cleanup();
    render(<App />);
    irA('Administrador');
    await crearClave('4826');
    act(() => props.Admin.onLock());
    expect(enPantalla()).toBe('Home');
    expect(props.Home.entrada).toBe(true);
  });

  test('a new rate shows in the frame at once; onLock locks and goes home; go and irVender switch screens', async () => {
    render(<App />);
    irA('Administrador');
    await crearClave('4826');
    act(() => guardarBcv(100.5));
    expect(store.get(K.bcv)).toBe(100.5);
    expect(screen.getByText('Bs 100.50 / $')).toBeTruthy();
    act(() => props.Admin.onLock());
    expect(screen.getByTestId('pantalla').textContent).toBe('Home');
    expect(props.Home.unlocked).toBe(false);
    act(() => props.Home.go('gastos'));
    expect(await screen.findByPlaceholderText('••••')).toBeTruthy();
    irA('Inicio');
    act(() => props.Home.irVender());
    expect(screen.getByTestId('pantalla').textContent).toBe('Vender');
  });
});
